"""A signed update, end to end: the real program, installed in a scratch
install folder, is offered 0.1.14 by the test service, downloads it, checks
its signature, installs it after two yeses and restarts into the new version."""

import json
import os
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402

NAME = "tovaren-e2e"


def release(bundle, version, out, origin):
    subprocess.run(["bash", os.path.join(e2e.SOURCE, "scripts", "release.sh"), "--version", version,
                    "--bundle", bundle, "--program", NAME, "--key", os.path.join(e2e.E2E_DIR, "update.key"),
                    "--base-url", origin + "/download", "--out", out], check=True, capture_output=True)


def main():
    harness.require("Xvfb", "minisign")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        root = env["SCRATCH"]
        install = os.path.join(root, "opt", "tovaren")
        os.makedirs(os.path.join(install, "bin"))
        shutil.copy2(e2e.PROGRAM, os.path.join(install, "bin", NAME))
        with open(os.path.join(install, ".tovaren-bundle"), "w") as f:
            f.write("tovaren-bundle\nversion 0.1.13\n")

        # The new release: the same program, announcing itself as 0.1.14.
        new = os.path.join(root, "new", "tovaren")
        os.makedirs(os.path.join(new, "bin"))
        shutil.copy2(e2e.PROGRAM, os.path.join(new, "bin", NAME + ".real"))
        launcher = os.path.join(new, "bin", NAME)
        with open(launcher, "w") as f:
            f.write('#!/bin/sh\nTOVAREN_E2E_VERSION=0.1.14 exec "$(dirname "$0")/%s.real" "$@"\n' % NAME)
        os.chmod(launcher, 0o755)
        dist = os.path.join(root, "dist")
        release(new, "0.1.14", dist, service.origin)
        service.control("config", {"files_dir": dist})
        with open(os.path.join(dist, "latest.json")) as f:
            manifest = f.read()
        service.script([{"path": "/download/latest.json",
                         "answers": [{"headers": [["Content-Type", "application/json"]], "body": manifest}]}])

        with harness.Program([os.path.join(install, "bin", NAME)],
                             env=dict(env, TOVAREN_E2E_DIALOG_ANSWERS="1,1",
                                      TOVAREN_E2E_DIALOG_TIMEOUT_MS="2000")) as program:
            offer, question = harness.wait_until(
                lambda: (lambda d: len(d) >= 2 and d)(harness.record_events(env["RECORD"], "dialog")),
                timeout=60, what="the offer and the install question")[:2]
            assert offer["title"] == "衡枢更新" and offer["kind"] == "ask", offer
            assert offer["text"] == "发现新版本 0.1.14（当前 0.1.13）。\n将在后台下载，下载完再由你确认安装。", offer["text"]
            assert offer["buttons"] == ["下载更新", "稍后"], offer["buttons"]
            assert question["text"] == "新版已下载并通过验签。\n请确认排盘已保存，再安装并重启。", question["text"]
            assert question["buttons"] == ["安装并重启", "稍后"], question["buttons"]

            # The restart: the program starts again, now from the new bundle.
            harness.wait_until(lambda: len(harness.record_events(env["RECORD"], "window")) >= 2, timeout=60,
                               what="the restarted program's window")
            assert len(harness.record_events(env["RECORD"], "dialog")) == 2, "no failure was reported"
            checks = harness.wait_until(
                lambda: [r for r in service.requests("/download/latest.json")
                         if e2e.header(r, "User-Agent") == ["TovarenUpdater/0.1.14"]],
                timeout=60, what="the new version's own update check")
            assert checks
            assert program.proc.poll() is None, "the new version runs"

            # The new version took the bus name and the lock over: a launch on
            # the bus hands over to it, one without a bus meets the lock.
            for address, said in ((env["DBUS_SESSION_BUS_ADDRESS"], ""), (harness.no_bus(env), "衡枢已在运行。\n")):
                again = subprocess.run([os.path.join(install, "bin", NAME)], capture_output=True, timeout=30,
                                       env=dict(env, DBUS_SESSION_BUS_ADDRESS=address))
                assert (again.returncode, again.stderr.decode()) == (0, said), (again.returncode, again.stderr)
            assert len(harness.record_events(env["RECORD"], "window")) == 2, "no third window"
            assert program.proc.poll() is None

        with open(os.path.join(install, ".tovaren-bundle")) as f:
            assert "0.1.14" in f.read()
        assert os.path.exists(os.path.join(install, "bin", NAME + ".real"))
        leftovers = [n for n in os.listdir(os.path.dirname(install)) if n != "tovaren"]
        assert not leftovers, leftovers
        downloads = [r for r in service.requests() if r["path"].endswith(".tar.gz")]
        assert len(downloads) == 1 and e2e.header(downloads[0], "Accept") == ["application/octet-stream"]
        assert not e2e.header(downloads[0], "Cookie")
    print("e2e update: passed")


if __name__ == "__main__":
    main()
