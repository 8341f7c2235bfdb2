"""Start-up of the real program: every fatal road with its exact text and
status 101 and no window, then the main window on tovaren://app/ with the
home page rendered in real glyphs, the language report reaching the shell
(the menu follows it), and quitting from the menu with status 0."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402


def fatal(env, extra, expected, drop=()):
    full = dict(env)
    full.update(extra)
    for name in drop:
        full.pop(name, None)
    done = subprocess.run([e2e.PROGRAM], env=full, capture_output=True, timeout=60)
    err = done.stderr.decode("utf-8", "replace")
    assert done.returncode == 101, (extra, done.returncode, err)
    assert expected in err, (expected, err)
    assert not harness.record_events(env["RECORD"], "window"), "a window opened on a fatal road"
    return err


def test_fatal_roads(env):
    fatal(env, {}, "衡枢桌面端起不来: ", drop=("DISPLAY",))
    err = fatal(env, {"TOVAREN_REMOTE": ""}, "TOVAREN_REMOTE 不是合法网址: ")
    assert err.strip() != "TOVAREN_REMOTE 不是合法网址:", "the parser's reason follows"
    for remote in ("http://localhost", "https://127.0.0.1", "https://localhost.", "https://evillocalhost"):
        err = fatal(env, {"TOVAREN_REMOTE": remote}, "TOVAREN_REMOTE 只能指向 https 的 localhost")
        assert err.strip().endswith("https 的 localhost"), err
    fatal(env, {"TOVAREN_E2E_VERSION": "0.1"}, "the generated application context failed during its creation")
    # An address space too small for the start-up worker's 8 MiB stack.
    limit = thread_limit(env)
    print("address-space limit for the thread road:", limit)
    if limit:
        full = dict(env)
        done = subprocess.run(["prlimit", "--as=%d" % limit, e2e.PROGRAM], env=full, capture_output=True, timeout=60)
        err = done.stderr.decode("utf-8", "replace")
        assert done.returncode == 101 and "unable to create thread with 8MiB stack: " in err, (done.returncode, err)


def thread_limit(env):
    """An address-space limit under which the program loads but cannot make the
    start-up worker's 8 MiB stack: just below the smallest limit that gets as
    far as the toolkit."""
    def run(limit):
        done = subprocess.run(["prlimit", "--as=%d" % limit, e2e.PROGRAM], env=dict(env, DISPLAY=""),
                              capture_output=True, timeout=60)
        return done.stderr.decode("utf-8", "replace")

    low, high = 64 << 20, 8 << 30
    if "衡枢桌面端起不来" not in run(high):
        return None
    while high - low > (1 << 20):
        mid = (low + high) // 2
        if "衡枢桌面端起不来" in run(mid):
            high = mid
        else:
            low = mid
    for step in range(1, 24):
        limit = high - step * (1 << 20)
        if "unable to create thread with 8MiB stack" in run(limit):
            return limit
    return None


def test_window(display, env, service):
    # The account module's first request stalls: quitting must not wait for
    # it. The stall outlasts, by far, what the steps before the quit and the
    # quit itself take on a loaded machine, so a quit that waits for the
    # request crosses the bound below and a loaded machine never does.
    service.script([{"path": "/api/me", "answers": [{"status": 200, "delay_head": 60, "body": "{}"}]}])
    with e2e.start(env) as program:
        e2e.loaded(env, r"^tovaren://app/$")
        window = e2e.main_window(display)
        if not any(n.startswith("renderD") for n in (os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else [])):
            # Drawn in software: GDK's OpenGL set-up, which loads and starts
            # a GLX driver (libGLX_<vendor>) at start-up, is left out.
            with open("/proc/%d/maps" % program.pid) as f:
                assert not re.search(r"/libGLX_\w+\.so", f.read()), "GDK set up OpenGL on a machine without a GPU"
            # The setting goes no further than GDK: the web processes do not inherit it.
            for child in children_of(program.pid):
                with open("/proc/%d/environ" % child, "rb") as f:
                    assert b"GDK_GL=" not in f.read(), child
        created = harness.record_events(env["RECORD"], "window")
        assert [w["label"] for w in created] == ["main"], created
        assert created[0]["url"] == "tovaren://app/" and created[0]["title"] == "衡枢"
        assert created[0]["start_script"] == harness.stated_text("language_script.js") + "\n", created[0]["start_script"]

        # The statistics script is asked for once per page load, through the proxy.
        service.wait_for_request("/analytics.js")
        harness.wait_until(lambda: any(e["event"] == "menu" for e in harness.read_record(env["RECORD"])),
                           what="the menu")
        menus = harness.record_events(env["RECORD"], "menu")
        assert menus[-1]["submenus"][2]["title"] == "显示", menus[-1]

        shot = display.screenshot(os.path.join(env["SCRATCH"], "home.png"))
        geometry = display.run("xdotool", "getwindowgeometry", window)
        print(geometry)
        # Title bar and page background: #F8EEDE; the page's Chinese text in
        # real glyphs is checked by eye on the saved screenshot.
        x, y = window_position(geometry)
        for dx, dy in ((600, 20), (1150, 300), (40, 600)):
            colour = e2e.pixel(shot, x + dx, y + dy)
            assert max(abs(a - b) for a, b in zip(colour, (0xF8, 0xEE, 0xDE))) <= 3, (dx, dy, colour)
        # The heading 衡枢 draws dark strokes (an empty box would draw two thin frames).
        dark = dark_pixels(shot, x + 80, y + 180, 130, 70)
        assert dark > 800, dark

        # Switching the page to Traditional: the page reports it and the menu follows.
        language_button(display, window)
        harness.wait_until(lambda: harness.record_events(env["RECORD"], "menu")[-1]["submenus"][2]["title"] == "顯示方式",
                           timeout=60, what="the Traditional menu")
        traditional = harness.record_events(env["RECORD"], "menu")[-1]["submenus"]
        assert traditional[3]["items"][0]["label"] == "縮到最小"
        # The page shows Traditional text: the subtitle's pixels change (中国术数 → 中國術數).
        before = region(shot, x + 80, y + 255, 260, 40)
        harness.wait_until(
            lambda: region(display.screenshot(os.path.join(env["SCRATCH"], "traditional.png")),
                           x + 80, y + 255, 260, 40) != before,
            timeout=60, what="the page in Traditional characters")
        os.makedirs(os.path.join(e2e.E2E_DIR, "screenshots"), exist_ok=True)
        for name in ("home.png", "traditional.png"):
            os.replace(os.path.join(env["SCRATCH"], name), os.path.join(e2e.E2E_DIR, "screenshots", name))

        assert service.requests("/api/me"), "the stalled request is under way"
        quit_at = time.monotonic()
        display.key("ctrl+q", window_id=window)
        assert program.wait(timeout=90) == 0
        assert time.monotonic() - quit_at < 15, "quitting waited for a request under way"


def test_environment_is_unchanged_once_threaded(display, env):
    """getenv in one thread while another changes the environment is a data
    race (GLib's workers and WebKit read it at any time): every change the
    program makes, GTK's own included, comes before a thread of its run
    exists. The launcher's startup id and GDK's OpenGL setting go no further
    than this process."""
    shim = os.environ.get("TOVAREN_ENV_CHANGE_LOG_LIB")
    if not shim or not os.path.exists(shim):
        print("the environment check is left out: env_change_log is not built")
        return
    log = os.path.join(env["SCRATCH"], "env-changes.log")
    launch = {"LD_PRELOAD": shim, "TOVAREN_ENV_CHANGE_LOG": log, "DESKTOP_STARTUP_ID": "tovaren-e2e-launch_TIME0"}
    with e2e.start(env, launch) as program:
        e2e.loaded(env, r"^tovaren://app/$")
        window = e2e.main_window(display)
        children = children_of(program.pid)
        assert children, "no web process"
        for child in children:
            with open("/proc/%d/environ" % child, "rb") as f:
                inherited = f.read()
            assert b"DESKTOP_STARTUP_ID=" not in inherited and b"GDK_GL=" not in inherited, child
        display.key("ctrl+q", window_id=window)
        assert program.wait(timeout=30) == 0
        pid = program.pid
    changes = []
    if os.path.exists(log):
        with open(log) as f:
            changes = [line.split() for line in f if line.split()[0] == str(pid)]
    print("environment changes of the program (call, name, threads, threads started since main):", changes)
    assert ["unsetenv", "DESKTOP_STARTUP_ID"] in [c[1:3] for c in changes], changes
    late = [c for c in changes if int(c[4]) != 0]
    assert not late, "the environment changed while threads of the run existed: %s" % late


def children_of(pid):
    found = []
    for name in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % name) as f:
                if name.isdigit() and int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(name))
        except OSError:
            pass
    return found


def window_position(geometry):
    return [int(v) for v in geometry.split("Position: ")[1].split(" ")[0].split(",")]


def dark_pixels(png, x, y, w, h):
    """How many pixels of a region are dark."""
    import subprocess as sp
    out = sp.run(["/usr/bin/convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-colorspace", "gray",
                  "-threshold", "50%", "-negate", "-format", "%[fx:int(w*h*mean)]", "info:"],
                 capture_output=True, text=True, check=True).stdout
    return int(out)


def region(png, x, y, w, h):
    """The raw pixels of a region of a screenshot."""
    import subprocess as sp
    return sp.run(["/usr/bin/convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "rgb:-"],
                  capture_output=True, check=True).stdout


def language_button(display, window):
    """Clicks the page's language button (简/繁) in the page header."""
    display.run("xdotool", "mousemove", "--window", window, "1008", "100", "click", "1")


def main():
    harness.require("Xvfb", "xdotool", "prlimit")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        test_fatal_roads(env)
        test_window(display, env, service)
        test_environment_is_unchanged_once_threaded(display, env)
    print("e2e start: passed")


if __name__ == "__main__":
    main()
