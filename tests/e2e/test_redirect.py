"""Redirects of the service into its own origin: the proxy turns them into
tovaren://app/ addresses, and a navigation of the window follows them (WebKit
follows no redirect of a private scheme by itself), through the navigation
policy again. A page's fetch gets the rewritten 3xx as it is."""

import base64
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402


def main():
    harness.require("Xvfb")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        service.script([
            {"path": "/api/go", "answers": [{"status": 302, "headers": [["Location", "{origin}/api/landing?x=1"]]}]},
            {"path": "/api/landing", "answers": [{"status": 303, "headers": [["Location", "{origin}"]]}]},
            {"path": "/api/redirect-home", "answers": [{"status": 302, "headers": [["Location", "{origin}/e2e-probe.html"]]}]},
        ])
        with e2e.start(env, {"TOVAREN_E2E_START_URL": "tovaren://app/api/go"}):
            e2e.loaded(env, r"^tovaren://app/$", timeout=60)
            landing = service.wait_for_request("/api/landing")[0]
            assert landing["query"] == "x=1"
            allowed = [n["url"] for n in harness.record_events(env["RECORD"], "navigation") if n["allowed"]]
            assert allowed[:3] == ["tovaren://app/api/go", "tovaren://app/api/landing?x=1", "tovaren://app/"], allowed

        with e2e.start(env, {"TOVAREN_E2E_START_URL": "tovaren://app/e2e-probe.html?do=redirect"}):
            seen = harness.wait_until(lambda: e2e.reports(service, "fetched"), what="the fetch's view of a redirect")[0]
            print("a page's fetch of a redirect sees:", seen)
            assert seen["status"] == 302 and seen["location"] == "tovaren://app/e2e-probe.html", seen
    print("e2e redirect: passed")


if __name__ == "__main__":
    main()
