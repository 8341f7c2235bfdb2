"""The installed program, updated end to end. tovaren-e2e is installed into a
scratch prefix by `cmake --install` (component e2e, laid out as the program
is) and started from its desktop entry's Exec line; its window's class is the
entry's StartupWMClass. The test service offers 0.1.14, a release that
scripts/release.sh made from another installed bundle; the program downloads
it, checks its signature, runs the new program in its check mode, stages it
beside <prefix>/lib/tovaren/ after two yeses and restarts; the start hands
over to the new version, which, once past setup, turns <prefix>/lib/tovaren
into a link to its own folder. The link <prefix>/bin/tovaren and the desktop
entry go on working."""

import configparser
import os
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402

BUNDLE = os.path.join("lib", "tovaren")
ENTRY = os.path.join("share", "applications", "app.tovaren.desktop")


def install(prefix):
    """The e2e program installed the way `cmake --install` installs the program."""
    done = subprocess.run(["cmake", "--install", e2e.BUILD, "--prefix", prefix, "--component", "e2e"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return os.path.join(prefix, BUNDLE)


def desktop_entry(prefix):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(os.path.join(prefix, ENTRY), encoding="utf-8")
    return entry["Desktop Entry"]


def window_class(display, window):
    """WM_CLASS of an X window: (instance, class)."""
    out = display.run("xprop", "-id", window, "WM_CLASS")
    return tuple(part.strip().strip('"') for part in out.split("=", 1)[1].split(","))


VERSION_0_1_14 = '#!/bin/sh\nTOVAREN_E2E_VERSION=0.1.14 exec "$(dirname "$(readlink -f "$0")")/tovaren.real" "$@"\n'


def make_release(root, origin, launcher=VERSION_0_1_14):
    """0.1.14: another install of the same program, its marker saying 0.1.14
    and its program replaced by `launcher` (by default one that runs the real
    program as 0.1.14), packed and signed by release.sh."""
    bundle = install(os.path.join(root, "next"))
    program = os.path.join(bundle, "bin", "tovaren")
    os.rename(program, program + ".real")
    with open(program, "w") as f:
        f.write(launcher)
    os.chmod(program, 0o755)
    with open(os.path.join(bundle, ".tovaren-bundle"), "w") as f:
        f.write("tovaren-bundle\nversion 0.1.14\n")
    dist = os.path.join(root, "dist")
    done = subprocess.run(["bash", os.path.join(e2e.SOURCE, "scripts", "release.sh"), "--version", "0.1.14",
                           "--bundle", bundle, "--key", os.path.join(e2e.E2E_DIR, "update.key"),
                           "--base-url", origin + "/download", "--out", dist], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return dist


def started_from_entry(env, prefix, extra=None):
    argv = shlex.split(desktop_entry(prefix)["Exec"])
    assert argv == [os.path.join(prefix, "bin", "tovaren")], argv
    return harness.Program(argv, env=dict(env, **(extra or {})))


def main():
    harness.require("Xvfb", "minisign", "xprop")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        root = env["SCRATCH"]
        prefix = os.path.join(root, "prefix")
        bundle = install(prefix)
        link = os.path.join(prefix, "bin", "tovaren")
        assert os.readlink(link) == "../lib/tovaren/bin/tovaren", os.readlink(link)
        with open(os.path.join(bundle, ".tovaren-bundle")) as f:
            assert f.read() == "tovaren-bundle\nversion 0.1.13\n"
        entry = desktop_entry(prefix)
        with open(os.path.join(prefix, ENTRY), "rb") as f:
            entry_bytes = f.read()

        dist = make_release(root, service.origin)
        service.control("config", {"files_dir": dist})
        with open(os.path.join(dist, "latest.json")) as f:
            manifest = f.read()
        service.script([{"path": "/download/latest.json",
                         "answers": [{"headers": [["Content-Type", "application/json"]], "body": manifest}]}])

        with started_from_entry(env, prefix, {"TOVAREN_E2E_DIALOG_ANSWERS": "1,1",
                                              "TOVAREN_E2E_DIALOG_TIMEOUT_MS": "2000"}) as program:
            window = e2e.main_window(display)
            assert window_class(display, window) == (entry["StartupWMClass"], entry["StartupWMClass"]), \
                window_class(display, window)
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
            # Once it has passed setup, the install path names its slot and
            # the folder it replaced goes.
            parent = os.path.dirname(bundle)
            harness.wait_until(lambda: sorted(os.listdir(parent)) == [".tovaren-0.1.14", "tovaren"], timeout=60,
                               what="the previous bundle's removal")
            assert os.readlink(bundle) == ".tovaren-0.1.14", os.readlink(bundle)

            # The new version took the bus name and the lock over: a launch on
            # the bus hands over to it, one without a bus meets the lock.
            for address, said in ((env["DBUS_SESSION_BUS_ADDRESS"], ""), (harness.no_bus(env), "衡枢已在运行。\n")):
                again = subprocess.run([link], capture_output=True, timeout=60,
                                       env=dict(env, DBUS_SESSION_BUS_ADDRESS=address))
                assert (again.returncode, again.stderr.decode()) == (0, said), (again.returncode, again.stderr)
            assert len(harness.record_events(env["RECORD"], "window")) == 2, "no third window"
            assert program.proc.poll() is None

        # The bundle was replaced whole; what lives outside it is untouched.
        with open(os.path.join(bundle, ".tovaren-bundle")) as f:
            assert "0.1.14" in f.read()
        assert os.path.exists(os.path.join(bundle, "bin", "tovaren.real"))
        leftovers = [n for n in os.listdir(os.path.dirname(bundle)) if n not in ("tovaren", ".tovaren-0.1.14")]
        assert not leftovers, leftovers
        assert os.readlink(link) == "../lib/tovaren/bin/tovaren"
        assert os.path.realpath(link) == os.path.realpath(os.path.join(bundle, "bin", "tovaren"))
        with open(os.path.join(prefix, ENTRY), "rb") as f:
            assert f.read() == entry_bytes
        downloads = [r for r in service.requests() if r["path"].endswith(".tar.gz")]
        assert len(downloads) == 1 and e2e.header(downloads[0], "Accept") == ["application/octet-stream"]
        assert not e2e.header(downloads[0], "Cookie")

        # The desktop entry starts the new version.
        windows = len(harness.record_events(env["RECORD"], "window"))
        loads = len(harness.record_events(env["RECORD"], "loaded"))
        with started_from_entry(env, prefix) as program:
            harness.wait_until(lambda: len(harness.record_events(env["RECORD"], "window")) > windows, timeout=60,
                               what="the updated program's window")
            e2e.loaded(env, r"^tovaren://app/", count=loads + 1)
            harness.wait_until(
                lambda: len([r for r in service.requests("/download/latest.json")
                             if e2e.header(r, "User-Agent") == ["TovarenUpdater/0.1.14"]]) >= 2,
                timeout=60, what="the update check of the program started from the entry")
            window = e2e.main_window(display)
            assert window_class(display, window)[1] == entry["StartupWMClass"]
            assert program.proc.poll() is None
    print("e2e update: passed")


if __name__ == "__main__":
    main()
