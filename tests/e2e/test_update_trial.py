"""An update whose new program passes its check mode but fails before setup
(a launcher script that ends with status 1 on every real start). The restart
hands over to it once and a launch through the installed <prefix>/bin/tovaren
once more; both end in the launcher. The next launch through the link runs
the previous version, which was never moved, and shows the install-failure
dialog; the failed version's folder goes once that start has passed setup."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402
import test_update  # noqa: E402

LAUNCHER = """#!/bin/sh
real="$(dirname "$(readlink -f "$0")")/tovaren.real"
[ "$1" = --version ] && TOVAREN_E2E_VERSION=0.1.14 exec "$real" "$@"
echo "tovaren 0.1.14: a library of this release is missing" >&2
exit 1
"""


def trial_record(parent):
    try:
        with open(os.path.join(parent, ".tovaren.trial")) as f:
            return f.read()
    except FileNotFoundError:
        return None


def main():
    harness.require("Xvfb", "minisign")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        root = env["SCRATCH"]
        prefix = os.path.join(root, "prefix")
        bundle = test_update.install(prefix)
        parent = os.path.dirname(bundle)
        link = os.path.join(prefix, "bin", "tovaren")
        with open(os.path.join(bundle, "bin", "tovaren"), "rb") as f:
            program_before = f.read()

        dist = test_update.make_release(root, service.origin, LAUNCHER)
        service.control("config", {"files_dir": dist})
        with open(os.path.join(dist, "latest.json")) as f:
            manifest = f.read()
        # Offered once; the starts after that find nothing new.
        service.script([{"path": "/download/latest.json",
                         "answers": [{"headers": [["Content-Type", "application/json"]], "body": manifest},
                                     {"status": 204}]}])
        answers = {"TOVAREN_E2E_DIALOG_ANSWERS": "1,1", "TOVAREN_E2E_DIALOG_TIMEOUT_MS": "2000"}

        # The update, then the restart: it hands over to 0.1.14, which ends.
        with harness.Program([link], env=dict(env, **answers)) as program:
            harness.wait_until(lambda: len(harness.record_events(env["RECORD"], "dialog")) >= 2, timeout=60,
                               what="the offer and the install question")
            status = program.wait(timeout=60)
            assert status == 1, status
            assert "a library of this release is missing" in "\n".join(program.lines("stderr"))
        assert trial_record(parent) == "version 0.1.14\nslot .tovaren-0.1.14\nattempts 1\n", trial_record(parent)
        assert os.path.isdir(bundle) and not os.path.islink(bundle), "the install path was never moved"

        # A launch through the installed link: the second attempt, which ends too.
        with harness.Program([link], env=dict(env, **answers)) as again:
            assert again.wait(timeout=60) == 1
        assert trial_record(parent) == "version 0.1.14\nslot .tovaren-0.1.14\nattempts 2\n", trial_record(parent)
        assert len(harness.record_events(env["RECORD"], "window")) == 1, "no window since the first"

        # The next launch: the previous version runs and says why.
        with harness.Program([link], env=dict(env, **answers)) as previous:
            failure = harness.wait_until(
                lambda: (lambda d: len(d) >= 3 and d[2])(harness.record_events(env["RECORD"], "dialog")),
                timeout=60, what="the install-failure dialog")
            assert failure["title"] == "衡枢更新" and failure["kind"] == "message", failure
            assert failure["text"] == ("更新未安装，仍可继续使用当前版本。\nThe new version 0.1.14 ended before its "
                                       "window opened, at each of its first 2 starts"), failure["text"]
            harness.wait_until(lambda: len(harness.record_events(env["RECORD"], "window")) >= 2, timeout=60,
                               what="the previous version's window")
            harness.wait_until(
                lambda: [r for r in service.requests("/download/latest.json")
                         if e2e.header(r, "User-Agent") == ["TovarenUpdater/0.1.13"]][1:],
                timeout=60, what="the previous version's own update check")
            assert previous.proc.poll() is None, "the previous version runs"
            harness.wait_until(lambda: os.listdir(parent) == ["tovaren"], timeout=30,
                               what="the removal of the version that did not start")
            assert trial_record(parent) is None
            with open(os.path.join(bundle, "bin", "tovaren"), "rb") as f:
                assert f.read() == program_before
            assert not [r for r in service.requests("/download/latest.json")
                        if e2e.header(r, "User-Agent") == ["TovarenUpdater/0.1.14"]], "0.1.14 never got as far"
    print("e2e update that does not start before setup: passed")


if __name__ == "__main__":
    main()
