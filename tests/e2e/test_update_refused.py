"""A validly signed update whose program needs a shared library this machine
lacks (as a build on a newer system would): its header passes, but the run in
its check mode ends in the loader. The install is refused before anything
names the new version: the install-failure dialog names the missing library,
the install folder is as it was, and the running version goes on."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402

NAME = "tovaren-e2e"


def release(bundle, version, out, origin):
    with open(os.path.join(bundle, ".tovaren-bundle"), "w") as f:
        f.write("tovaren-bundle\nversion %s\n" % version)
    done = subprocess.run(["bash", os.path.join(e2e.SOURCE, "scripts", "release.sh"), "--version", version,
                           "--bundle", bundle, "--program", NAME, "--key", os.path.join(e2e.E2E_DIR, "update.key"),
                           "--base-url", origin + "/download", "--out", out], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def with_missing_library(elf, library=b"libwebkit2gtk-4.1.so.0", instead=b"libwebkit2gtk-4.1.so.9"):
    """The program with one of the libraries it links renamed to one that no machine has."""
    assert elf[:4] == b"\x7fELF", "an ELF program"
    assert elf.count(library + b"\0") >= 1, "the program links " + library.decode()
    return bytes(elf).replace(library + b"\0", instead + b"\0")


def main():
    harness.require("Xvfb", "minisign")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        root = env["SCRATCH"]
        install = os.path.join(root, "opt", "tovaren")
        os.makedirs(os.path.join(install, "bin"))
        shutil.copy2(e2e.PROGRAM, os.path.join(install, "bin", NAME))
        with open(os.path.join(install, ".tovaren-bundle"), "w") as f:
            f.write("tovaren-bundle\nversion 0.1.13\n")

        # The new release: the program of this machine, linking a library
        # this machine does not have.
        new = os.path.join(root, "new", "tovaren")
        os.makedirs(os.path.join(new, "bin"))
        damaged = os.path.join(new, "bin", NAME)
        with open(e2e.PROGRAM, "rb") as f:
            program = bytearray(f.read())
        with open(damaged, "wb") as f:
            f.write(with_missing_library(program))
        os.chmod(damaged, 0o755)
        dist = os.path.join(root, "dist")
        release(new, "0.1.14", dist, service.origin)
        service.control("config", {"files_dir": dist})
        with open(os.path.join(dist, "latest.json")) as f:
            manifest = f.read()
        service.script([{"path": "/download/latest.json",
                         "answers": [{"headers": [["Content-Type", "application/json"]], "body": manifest}]}])
        with open(os.path.join(install, "bin", NAME), "rb") as f:
            before = f.read()

        with harness.Program([os.path.join(install, "bin", NAME)],
                             env=dict(env, TOVAREN_E2E_DIALOG_ANSWERS="1,1",
                                      TOVAREN_E2E_DIALOG_TIMEOUT_MS="2000")) as program:
            dialogs = harness.wait_until(
                lambda: (lambda d: len(d) >= 3 and d)(harness.record_events(env["RECORD"], "dialog")),
                timeout=90, what="the offer, the install question and the failure")
            offer, question, failure = dialogs[:3]
            assert offer["kind"] == "ask" and question["kind"] == "ask", (offer, question)
            assert failure["title"] == "衡枢更新" and failure["kind"] == "message", failure
            text = failure["text"]
            assert text.startswith("更新未安装，仍可继续使用当前版本。\nThe new version's program bin/%s does not "
                                   "start here (status 127): " % NAME), text
            assert "libwebkit2gtk-4.1.so.9: cannot open shared object file" in text, text
            assert root not in text, "the dialog names no folder of this machine: " + text

            # Nothing of the update is left, nothing was restarted, the
            # install folder is as it was.
            parent = os.path.dirname(install)
            assert os.listdir(parent) == ["tovaren"], os.listdir(parent)
            with open(os.path.join(install, "bin", NAME), "rb") as f:
                assert f.read() == before
            with open(os.path.join(install, ".tovaren-bundle")) as f:
                assert "0.1.13" in f.read()
            assert len(harness.record_events(env["RECORD"], "window")) == 1, "no restart"
            assert program.proc.poll() is None, "the running version goes on"
            e2e.loaded(env, r"^tovaren://app/$")
    print("e2e update refused before the swap: passed")


if __name__ == "__main__":
    main()
