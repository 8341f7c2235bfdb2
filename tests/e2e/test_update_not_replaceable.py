"""An install this user cannot replace (here: on a read-only file system, as a
system-wide install is to its users; without root: a folder without write
permission) is offered nothing. The start-up check shows nothing and asks the
service nothing; the check from the menu shows the check-failed dialog saying
that the program is installed for all users and is updated the way it was
installed. No download request reaches the test service."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402
import test_menu  # noqa: E402
import test_update  # noqa: E402

MANIFEST = "/download/latest.json"


def read_only_launch(lib, link):
    """argv that starts the installed program with <prefix>/lib mounted read-only
    in a mount namespace of its own, or None where that cannot be done."""
    mount = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2"'
    argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c", mount, "sh", lib, link]
    probe = subprocess.run(argv[:-1] + ["/bin/true"], capture_output=True, text=True)
    return argv if probe.returncode == 0 else None


def main():
    harness.require("Xvfb", "minisign", "xdotool")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        root = env["SCRATCH"]
        prefix = os.path.join(root, "prefix")
        bundle = test_update.install(prefix)
        lib = os.path.dirname(bundle)
        link = os.path.join(prefix, "bin", "tovaren")
        dist = test_update.make_release(root, service.origin)
        service.control("config", {"files_dir": dist})
        with open(os.path.join(dist, "latest.json")) as f:
            manifest = f.read()
        service.script([{"path": MANIFEST, "answers": [{"headers": [["Content-Type", "application/json"]],
                                                        "body": manifest}]}])

        if os.geteuid() == 0:
            argv = read_only_launch(lib, link)
            if argv is None:
                harness.skip("root, and no mount namespace to make the install read-only in")
            reason = "Read-only file system"
        else:
            os.chmod(lib, 0o555)
            argv, reason = [link], "Permission denied"
        try:
            with harness.Program(argv, env=dict(env, TOVAREN_E2E_DIALOG_ANSWERS="1,1",
                                                TOVAREN_E2E_DIALOG_TIMEOUT_MS="2000")) as program:
                e2e.loaded(env, r"^tovaren://app/$")
                window = e2e.main_window(display)
                # The start-up check has had its time: nothing shown, nothing asked.
                time.sleep(3.0)
                assert not harness.record_events(env["RECORD"], "dialog"), harness.record_events(env["RECORD"], "dialog")
                assert not service.requests(MANIFEST), "the start-up check asked the service"

                test_menu.choose_check_updates(display, window)
                dialog = harness.wait_until(lambda: harness.record_events(env["RECORD"], "dialog"), timeout=30,
                                            what="the check-failed dialog")[0]
                assert dialog["kind"] == "message" and dialog["title"] == "衡枢更新", dialog
                assert dialog["text"] == ("暂时无法检查更新，请稍后再试。\nThis program is installed for all users and is "
                                          "updated the way it was installed (its folder cannot be written: %s)"
                                          % reason), dialog["text"]
                assert program.proc.poll() is None
        finally:
            os.chmod(lib, 0o755)
        assert not [r for r in service.requests() if r["path"].startswith("/download/")], service.requests()
        assert os.listdir(lib) == ["tovaren"], os.listdir(lib)
    print("e2e update of an install this user cannot replace: passed")


if __name__ == "__main__":
    main()
