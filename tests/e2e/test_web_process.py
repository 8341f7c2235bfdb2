"""The page outlives its web process: when WebKit's web process dies (a crash,
the out-of-memory killer) the window loads its page again instead of showing
a dead picture of it, and a page that keeps dying is not reloaded forever."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402


def web_process(program_pid):
    """The program's own web process (never another program's)."""
    done = subprocess.run(["pgrep", "-P", str(program_pid), "-x", "WebKitWebProces"],
                          capture_output=True, text=True)
    pids = done.stdout.split()
    return int(pids[0]) if pids else None


def kill_web_process(program):
    pid = harness.wait_until(lambda: web_process(program.pid), what="the web process")
    os.kill(pid, signal.SIGKILL)
    return pid


def test_reload_after_crash(display, env):
    with e2e.start(env) as program:
        e2e.loaded(env, r"^tovaren://app/$")
        window = e2e.main_window(display)
        for loads in (2, 3, 4):
            killed = kill_web_process(program)
            e2e.loaded(env, r"^tovaren://app/$", count=loads)
            assert web_process(program.pid) not in (None, killed)
        # A fourth death within the minute: the page is left alone.
        kill_web_process(program)
        time.sleep(5)
        assert len([e for e in harness.record_events(env["RECORD"], "loaded")]) == 4
        display.key("ctrl+q", window_id=window)
        assert program.wait(timeout=60) == 0


def main():
    harness.require("Xvfb", "xdotool", "pgrep")
    with e2e.session() as (display, env):
        test_reload_after_crash(display, env)
    print("e2e web process: passed")


if __name__ == "__main__":
    main()
