"""One program per user: a second launch while the program runs opens no
window and ends with status 0. On a session bus it hands over, and the running
program brings its window forward (shown again after it was unmapped,
focused, and marked with the launcher's startup-notification id); without a
bus the lock in the data directory keeps it away and it says so in one line.
Either way the running program keeps the cookie jar: the cookies it receives
before and after the second launch are in the jar file when it quits."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402

PROBE = "tovaren://app/e2e-probe.html?do=fetch&times=1"
STARTUP_ID = "tovaren-e2e-second-launch"


def windows(display):
    """Every X window titled as the program's, shown or not (GTK's hidden
    helper windows among them)."""
    out = display.run("xdotool", "search", "--name", "^衡枢$", check=False)
    return sorted(w for w in out.split() if w)


def visible(display, window):
    return window in display.windows("^衡枢$")


def focused(display):
    return display.run("xdotool", "getwindowfocus", check=False).strip()


def jar_cookies(env):
    path = os.path.join(env["XDG_DATA_HOME"], "app.tovaren.desktop", "cookies-localhost.json")
    with open(path, encoding="utf-8") as f:
        return sorted(record["raw_cookie"].split(";")[0] for record in json.load(f))


def second_launch(display, env, service, on_bus):
    service.control("reset", {})
    service.script([{"path": "/api/echo", "answers": [{"echo": True, "set_cookie": ["before=1; Max-Age=3600; Path=/"]}]}])
    with e2e.start(env, {"TOVAREN_E2E_START_URL": PROBE}) as first:
        e2e.loaded(env, r"e2e-probe\.html")
        harness.wait_until(lambda: e2e.reports(service, "fetched"), what="the first window's fetch")
        window = e2e.main_window(display)
        assert jar_cookies(env) == ["before=1"], jar_cookies(env)
        # From now on every report of the page sets a cookie: the next one is
        # the focus that the page sees when its window comes forward.
        service.script([{"path": "/api/__e2e/report",
                         "answers": [{"echo": True, "set_cookie": ["after=2; Max-Age=3600; Path=/"]}]}])
        focus_reports = len(e2e.reports(service, "focus"))

        # The user left the window: unmapped (as iconified, without a window
        # manager), which also takes the keyboard focus from it.
        display.run("xdotool", "windowunmap", "--sync", window)
        harness.wait_until(lambda: not visible(display, window), what="the window hidden")
        assert focused(display) != window
        before = windows(display)

        started = time.monotonic()
        # As a desktop launcher starts it: with a startup-notification id,
        # which the first program puts on the window it brings forward.
        second = subprocess.run([e2e.PROGRAM], env=dict(env, DESKTOP_STARTUP_ID=STARTUP_ID), capture_output=True,
                                timeout=60)
        took = time.monotonic() - started
        err = second.stderr.decode("utf-8", "replace")
        print("second launch (%s): status %d after %.3f s" % ("bus" if on_bus else "lock", second.returncode, took))
        assert second.returncode == 0, (second.returncode, err)
        assert second.stdout == b"", second.stdout
        if on_bus:
            assert err == "", err
        else:
            assert err == "衡枢已在运行。\n", err
        assert windows(display) == before, "no second window"
        assert [w["label"] for w in harness.record_events(env["RECORD"], "window")] == ["main"], "no second setup"
        assert first.proc.poll() is None, "the first program runs on"

        if on_bus:
            # Handed over: the first program presents its window.
            harness.wait_until(lambda: visible(display, window), timeout=60, what="the window shown again")
            harness.wait_until(lambda: focused(display) == window, timeout=60, what="the window focused")
            harness.wait_until(lambda: len(e2e.reports(service, "focus")) > focus_reports, timeout=60,
                               what="the page's focus event")
            prop = display.run("xprop", "-id", window, "_NET_STARTUP_ID")
            assert STARTUP_ID in prop, prop
        else:
            # Nothing reaches the first program; it is brought back by hand.
            display.run("xdotool", "windowmap", "--sync", window)
            display.run("xdotool", "windowfocus", "--sync", window)
            harness.wait_until(lambda: len(e2e.reports(service, "focus")) > focus_reports, timeout=60,
                               what="the page's focus event")

        harness.wait_until(lambda: jar_cookies(env) == ["after=2", "before=1"], timeout=60,
                           what="the cookie set after the second launch in the jar file")
        display.key("ctrl+q", window_id=window)
        assert first.wait(timeout=60) == 0
    assert jar_cookies(env) == ["after=2", "before=1"], jar_cookies(env)


def main():
    harness.require("Xvfb", "xdotool", "xprop", "dbus-daemon")
    with e2e.Service() as service:
        with e2e.session(service) as (display, env):
            second_launch(display, env, service, on_bus=True)
        with e2e.session(service, bus=False) as (display, env):
            second_launch(display, env, service, on_bus=False)
    print("e2e single instance: passed")


if __name__ == "__main__":
    main()
