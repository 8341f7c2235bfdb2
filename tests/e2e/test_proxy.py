"""The page's requests through the shell, in the real window: a page fetch of
api/... reaches the service with the jar's cookies and the shell's user agent
and none of the page's own headers; a cookie set by one answer is sent on the
next request and again after the program restarts; /analytics.js is asked
for once per page load; Blob, File and FormData bodies reach the service whole
without harming the shell; the shell's focus event reaches the page."""

import json
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402

PROBE = "tovaren://app/e2e-probe.html"
AGENT = "TovarenDesktop/0.1.13 (linux)"
SITE = os.path.join(e2e.BUILD, "site-root-e2e")


def main():
    harness.require("Xvfb", "xdotool")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        service.script([{"path": "/api/echo", "once": True,
                         "answers": [{"echo": True, "set_cookie": ["sid=s3cr3t; Max-Age=3600; Path=/; Secure; HttpOnly"]}]},
                        {"path": "/api/echo", "answers": [{"echo": True}]}])
        run = {"TOVAREN_E2E_START_URL": PROBE + "?do=fetch&times=2"}
        with e2e.start(env, run):
            e2e.loaded(env, r"probe\.html\?do=fetch")
            harness.wait_until(lambda: len(e2e.reports(service, "fetched")) >= 2, what="two page fetches")
        first, second = service.requests("/api/echo")[:2]
        assert first["query"] == "n=1" and second["query"] == "n=2", (first["query"], second["query"])
        for r in (first, second):
            assert e2e.header(r, "User-Agent") == [AGENT], e2e.header(r, "User-Agent")
            assert e2e.header(r, "Accept") == ["application/json"], e2e.header(r, "Accept")
            for name in ("Origin", "Referer"):
                assert not e2e.header(r, name), (name, e2e.header(r, name))
        assert not e2e.header(first, "Cookie"), "no cookie before the service set one"
        assert e2e.header(second, "Cookie") == ["sid=s3cr3t"], "the jar's cookie goes with the next request"
        policy = e2e.reports(service, "policy")[0]
        assert policy["inlineScriptRan"] is False, "the content policy stops inline script"
        assert policy["iconWidth"] > 0 and policy["styleType"] == "text/css", policy
        assert policy["policy"] == harness.stated_text("content_security_policy.txt"), policy["policy"]
        assert policy["cache"] == "no-cache", policy["cache"]
        assert policy["styled"].lower() == "#cd3338", policy["styled"]
        page = e2e.reports(service, "fetched")
        assert all(p["cookieVisible"] == "" and p["setCookie"] is None for p in page), "the page never sees the cookie"

        # The jar file: written when the answer set the cookie, private to the user.
        jar = os.path.join(env["XDG_DATA_HOME"], "app.tovaren.desktop", "cookies-localhost.json")
        assert stat.S_IMODE(os.stat(jar).st_mode) == 0o600
        with open(jar, encoding="utf-8") as f:
            assert json.load(f)[0]["raw_cookie"].startswith("sid="), "the jar file holds the cookie"

        # After a restart the cookie comes from the jar file.
        before = len(service.requests("/api/echo"))
        with e2e.start(env, {"TOVAREN_E2E_START_URL": PROBE + "?do=fetch&times=1"}):
            harness.wait_until(lambda: len(service.requests("/api/echo")) > before, what="the fetch after restart")
            after_restart = service.requests("/api/echo")[before]
            assert e2e.header(after_restart, "Cookie") == ["sid=s3cr3t"], "the cookie survives the restart"

            # Bodies a page could use to crash the web view's scheme handling.
            before_bodies = len(service.requests("/api/__e2e/body"))
            window = e2e.main_window(display)

            # The shell relays the native window's focus to the page.
            display.run("xdotool", "windowfocus", "--sync", display.run("xdotool", "getactivewindow", check=False).strip() or window, check=False)
            harness.wait_until(lambda: any(not f["trusted"] for f in e2e.reports(service, "focus")) or refocus(display, window),
                               timeout=60, what="the shell's focus event in the page")

        with e2e.start(env, {"TOVAREN_E2E_START_URL": PROBE + "?do=bodies"}) as program:
            harness.wait_until(lambda: e2e.reports(service, "bodies"), what="the body uploads")
            bodies = {r["query"]: r for r in service.requests("/api/__e2e/body")[before_bodies:]}
            import base64
            assert base64.b64decode(bodies["kind=blob"]["body_b64"]) == b"blob bytes"
            assert base64.b64decode(bodies["kind=file"]["body_b64"]) == b"file bytes"
            multipart = base64.b64decode(bodies["kind=formdata"]["body_b64"])
            assert b"file bytes" in multipart and b'filename="a.txt"' in multipart, multipart
            assert program.proc.poll() is None, "the shell survived the uploads"

        # A heavy stretch for the main loop: the largest site file, slow
        # answers, and answers that each make the jar save. The loop's stall
        # figure is held to its bound by the session.
        largest = max((os.path.getsize(os.path.join(d, n)), os.path.relpath(os.path.join(d, n), SITE))
                      for d, _, names in os.walk(SITE) for n in names)
        service.script([{"path": "/api/slow", "answers": [{"delay_head": 2.5, "body": "slow"}]},
                        {"path": "/api/cookie", "answers": [{"echo": True, "set_cookie": ["n=1; Max-Age=60; Path=/"]}]}],
                       append=True)
        with e2e.start(env, {"TOVAREN_E2E_START_URL": PROBE + "?do=load&file=/" + largest[1]}):
            load = harness.wait_until(lambda: e2e.reports(service, "load"), timeout=60, what="the heavy stretch")[0]
        assert load["bytes"] == largest[0], (load, largest)
        assert load["slow"] == [200, 200, 200] and load["saves"] == [200] * 10, load
        print("heavy stretch: %d bytes of %s, three slow answers and ten jar saves in %.0f ms"
              % (largest[0], largest[1], load["ms"]))

        # One /analytics.js per page load across all four runs.
        loads = len(harness.record_events(env["RECORD"], "loaded"))
        assert len(service.requests("/analytics.js")) == loads, (len(service.requests("/analytics.js")), loads)
    print("e2e proxy: passed")


def refocus(display, window):
    """Moves the keyboard focus away from the window and back."""
    display.run("xdotool", "windowfocus", "--sync", display.run("xdotool", "search", "--name", ".*", check=False).split()[0], check=False)
    display.run("xdotool", "windowfocus", "--sync", window, check=False)
    return False


if __name__ == "__main__":
    main()
