"""Google sign-in in the real window: the page's Google link is stopped by
the navigation policy, the service sees the start request, the system
browser is asked to open the provider's page, the claim answers "ok", the
window reloads with ?auth=ok (query replaced, fragment kept), and the account
module takes `auth` out of the address and says "已登录。"."""

import base64
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402


def json_answer(value):
    return {"headers": [["Content-Type", "application/json"]], "body": json.dumps(value)}


def main():
    harness.require("Xvfb")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        service.script([{"path": "/api/auth/google/claim",
                         "answers": [json_answer({"status": "pending"}), json_answer({"status": "ok"})]}])
        with e2e.start(env, {"TOVAREN_E2E_START_URL": "tovaren://app/e2e-probe.html?do=signin#top"}):
            start = service.wait_for_request("/api/auth/google/start")[0]
            assert start["query"] == "back=%2Fe2e-probe.html%3Fdo%3Dsignin", start["query"]
            assert e2e.header(start, "X-Tovaren-Shell") == ["desktop"]

            refused = [n for n in harness.record_events(env["RECORD"], "navigation") if "/api/auth/google/start" in n["url"]]
            assert refused and not any(n["allowed"] for n in refused), refused

            opened = harness.wait_until(lambda: os.path.exists(env["TOVAREN_E2E_OPENED"]) and open(env["TOVAREN_E2E_OPENED"]).read(),
                                        what="the system browser")
            assert opened.startswith("https://accounts.google.com/"), opened

            account = harness.wait_until(lambda: e2e.reports(service, "account"), timeout=40, what="the reload after the claim")[0]
            reload = [n for n in harness.record_events(env["RECORD"], "navigation") if "auth=" in n["url"]]
            assert [n["url"] for n in reload] == ["tovaren://app/e2e-probe.html?auth=ok#top"], reload
            assert all(n["allowed"] for n in reload)
            assert account["href"] == "tovaren://app/e2e-probe.html#top", account
            assert account["open"] and "已登录。" in account["text"], account

            claims = service.requests("/api/auth/google/claim")
            assert len(claims) == 2 and all(c["method"] == "POST" for c in claims), len(claims)
            assert not e2e.header(claims[0], "X-Tovaren-Shell")
            # The start answer's session cookie went with the claims and into the jar file.
            assert e2e.header(claims[0], "Cookie"), claims[0]["headers"]
            jar = os.path.join(env["XDG_DATA_HOME"], "app.tovaren.desktop", "cookies-localhost.json")
            assert os.path.exists(jar)
    print("e2e sign-in: passed")


if __name__ == "__main__":
    main()
