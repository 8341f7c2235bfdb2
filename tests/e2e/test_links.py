"""Links out of the window go to the desktop's default browser, and the window
never waits for it. The scratch XDG folders name a stand-in browser that
stays open for 30 s, as a browser run in the foreground does: an outside link
and a Google sign-in both open it, the sign-in's first claim reaches the
service 3 s after the start answer, and Ctrl+Q ends the program while the
stand-in still runs. With no handler at all, the sign-in reports
"google-failed".

The bounds on time hold on a loaded machine and are still crossed by the
faults they are for: a window that waits for the browser takes the
browser's 30 s, far past QUIT_BOUND, and the main thread's wait itself is
caught by the e2e build's watcher. The claim can come no earlier than 3 s
after the start request, however loaded the machine is."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402

PROBE = "tovaren://app/e2e-probe.html"
STAYS = 30
CLAIM_WAIT = 3.0
# Ctrl+Q to the program's end: a loaded machine takes a second or two; a
# program that waits for the browser takes until the browser ends.
QUIT_BOUND = STAYS / 3
# The claim after the start request: its 3 s wait plus the start's answer,
# the browser's launch and the claim's own connection, which a loaded
# machine stretches by well under this much; a second wait doubles it.
CLAIM_LATE = 2.5


def last_browser_running(env):
    """Whether the stand-in browser started last is still open."""
    with open(env["TOVAREN_E2E_OPENED"] + ".pids") as f:
        pid = int(f.read().split()[-1])
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def quit_by_keyboard(display, program):
    """Ctrl+Q in the main window; returns the seconds until the program ended."""
    window = e2e.main_window(display)
    display.focus(window)
    began = time.monotonic()
    display.key("ctrl+q")
    # The process alone: the browser it started holds its output pipes open.
    status = program.proc.wait(timeout=STAYS * 2)
    took = time.monotonic() - began
    assert status == 0, status
    return took


def check_outside_link(service, display, env):
    with e2e.start(env, {"TOVAREN_E2E_START_URL": PROBE + "?do=link", "TOVAREN_E2E_BROWSER_STAYS": str(STAYS)}) as program:
        harness.wait_until(lambda: "https://example.com/outside?from=probe" in e2e.opened(env), what="the browser")
        links = harness.wait_until(lambda: harness.record_events(env["RECORD"], "link"), what="the link record")
        assert [(e["url"], e["ok"]) for e in links] == [("https://example.com/outside?from=probe", True)], links
        harness.assert_main_thread_never_blocked(env["RECORD"])
        refused = [n for n in harness.record_events(env["RECORD"], "navigation") if "example.com" in n["url"]]
        assert refused and not any(n["allowed"] for n in refused), refused
        time.sleep(1)  # the window keeps working while the browser is open
        took = quit_by_keyboard(display, program)
    print("outside link: Ctrl+Q ended the program after %.2f s with the browser still open" % took)
    assert took < QUIT_BOUND, took
    assert last_browser_running(env), "the stand-in browser still runs"


def check_sign_in(service, display, env):
    pending = {"headers": [["Content-Type", "application/json"]], "body": json.dumps({"status": "pending"})}
    service.script([{"path": "/api/auth/google/claim", "answers": [pending]}])
    with e2e.start(env, {"TOVAREN_E2E_START_URL": PROBE + "?do=signin", "TOVAREN_E2E_BROWSER_STAYS": str(STAYS)}) as program:
        claim = service.wait_for_request("/api/auth/google/claim", timeout=60)[0]
        start = service.requests("/api/auth/google/start")[-1]
        delay = claim["time"] - start["time"]
        opened = [u for u in e2e.opened(env) if u.startswith("https://accounts.google.com/")]
        assert len(opened) == 1, e2e.opened(env)
        print("sign-in: the first claim reached the service %.2f s after the start request" % delay)
        assert CLAIM_WAIT <= delay <= CLAIM_WAIT + CLAIM_LATE, delay
        took = quit_by_keyboard(display, program)
    print("sign-in: Ctrl+Q ended the program after %.2f s with the browser still open" % took)
    assert took < QUIT_BOUND, took
    assert last_browser_running(env), "the stand-in browser still runs"


def check_sign_in_without_browser(service, display, env):
    bare = dict(env)
    harness.remove_default_url_handlers(bare)
    before = len(e2e.opened(env))
    starts = len(service.requests("/api/auth/google/start"))
    claims = len(service.requests("/api/auth/google/claim"))
    with e2e.start(bare, {"TOVAREN_E2E_START_URL": PROBE + "?do=signin"}):
        failed = harness.wait_until(
            lambda: [n for n in harness.record_events(env["RECORD"], "navigation") if "auth=google-failed" in n["url"]],
            timeout=60, what="the reload with auth=google-failed")
        assert failed[0]["url"] == PROBE + "?auth=google-failed", failed
        assert len(service.requests("/api/auth/google/start")) == starts + 1
        refused = [e for e in harness.record_events(env["RECORD"], "link") if not e["ok"]]
        assert [e["url"][:28] for e in refused] == ["https://accounts.google.com/"], refused
        time.sleep(CLAIM_WAIT + 1)
        assert len(service.requests("/api/auth/google/claim")) == claims, "a failed start polls nothing"
    assert len(e2e.opened(env)) == before, "nothing was opened"


def main():
    harness.require("Xvfb", "xdotool")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        check_outside_link(service, display, env)
        check_sign_in(service, display, env)
        check_sign_in_without_browser(service, display, env)
    print("e2e links: passed")


if __name__ == "__main__":
    main()
