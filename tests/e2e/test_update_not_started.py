"""An update whose program cannot be started: the restart's exec fails, the
previous bundle is put back and started again in the same process, which
tells the user that the update was not installed. The old version keeps
running and its bundle stays at the install path."""

import os
import shutil
import struct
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


def with_missing_loader(elf):
    """The 64-bit little-endian ELF with the last letter of its PT_INTERP path changed."""
    assert elf[:4] == b"\x7fELF" and elf[4] == 2 and elf[5] == 1, "a 64-bit little-endian ELF"
    phoff = struct.unpack_from("<Q", elf, 32)[0]
    phentsize, phnum = struct.unpack_from("<HH", elf, 54)
    for i in range(phnum):
        at = phoff + i * phentsize
        if struct.unpack_from("<I", elf, at)[0] == 3:  # PT_INTERP
            offset, = struct.unpack_from("<Q", elf, at + 8)
            size, = struct.unpack_from("<Q", elf, at + 32)
            elf[offset + size - 2] = ord("X")  # before the closing NUL
            return bytes(elf)
    raise AssertionError("the program has no PT_INTERP")


def main():
    harness.require("Xvfb", "minisign")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        root = env["SCRATCH"]
        install = os.path.join(root, "opt", "tovaren")
        os.makedirs(os.path.join(install, "bin"))
        shutil.copy2(e2e.PROGRAM, os.path.join(install, "bin", NAME))
        with open(os.path.join(install, ".tovaren-bundle"), "w") as f:
            f.write("tovaren-bundle\nversion 0.1.13\n")

        # The new release: the program of this machine, but asking for a
        # dynamic loader this machine does not have (as a build for another C
        # library would): its header passes, and exec refuses it.
        new = os.path.join(root, "new", "tovaren")
        os.makedirs(os.path.join(new, "bin"))
        damaged = os.path.join(new, "bin", NAME)
        with open(e2e.PROGRAM, "rb") as f:
            program = bytearray(f.read())
        with open(damaged, "wb") as f:
            f.write(with_missing_loader(program))
        os.chmod(damaged, 0o755)
        dist = os.path.join(root, "dist")
        release(new, "0.1.14", dist, service.origin)
        service.control("config", {"files_dir": dist})
        with open(os.path.join(dist, "latest.json")) as f:
            manifest = f.read()
        # Offered once; the start after the failed restart finds nothing new.
        service.script([{"path": "/download/latest.json",
                         "answers": [{"headers": [["Content-Type", "application/json"]], "body": manifest},
                                     {"status": 204}]}])

        with harness.Program([os.path.join(install, "bin", NAME)],
                             env=dict(env, TOVAREN_E2E_DIALOG_ANSWERS="1,1",
                                      TOVAREN_E2E_DIALOG_TIMEOUT_MS="2000")) as program:
            dialogs = harness.wait_until(
                lambda: (lambda d: len(d) >= 3 and d)(harness.record_events(env["RECORD"], "dialog")),
                timeout=90, what="the offer, the install question and the failure")
            offer, question, failure = dialogs[:3]
            assert offer["kind"] == "ask" and question["kind"] == "ask", (offer, question)
            assert failure["title"] == "衡枢更新", failure
            assert failure["text"].startswith(
                "更新未安装，仍可继续使用当前版本。\nThe new version could not be started: "), failure["text"]

            # The old version runs again, in the same process, with its window.
            harness.wait_until(lambda: len(harness.record_events(env["RECORD"], "window")) >= 2, timeout=60,
                               what="the old version's window")
            checks = harness.wait_until(
                lambda: [r for r in service.requests("/download/latest.json")
                         if e2e.header(r, "User-Agent") == ["TovarenUpdater/0.1.13"]][1:],
                timeout=60, what="the old version's second update check")
            assert checks
            assert program.proc.poll() is None, "the old version runs"
            with open(os.path.join(install, ".tovaren-bundle")) as f:
                assert "0.1.13" in f.read()
            with open(os.path.join(install, "bin", NAME), "rb") as f, open(e2e.PROGRAM, "rb") as g:
                assert f.read() == g.read(), "the old program is back at the install path"
            # The bundle that could not start is removed once the old version passed setup.
            parent = os.path.dirname(install)
            harness.wait_until(lambda: os.listdir(parent) == ["tovaren"], timeout=60,
                               what="the failed bundle's removal")
    print("e2e update that cannot start: passed")


if __name__ == "__main__":
    main()
