"""Shared helpers for the window tests: a private X server, scratch XDG
directories, programs started with their output captured, waiting, screenshots
and the e2e observation record. Python 3 standard library only; every helper
that starts something is a context manager that always cleans up.

    with harness.xvfb() as display, harness.scratch_home() as env:
        env.update(display.env)
        with harness.Program([binary], env=env) as prog:
            prog.wait_for_line(r"^LOADED")
            display.screenshot("/tmp/shot.png")
"""

import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77  # exit status that ctest reads as "skipped" (SKIP_RETURN_CODE)

# The program runs as on a user's X session without a GPU: no variable that
# changes WebKit's rendering path, so a page that would stay blank there
# fails here too.
WEBKIT_ENV = {
    "GDK_BACKEND": "x11",
    "NO_AT_BRIDGE": "1",
}


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def require(*programs):
    """Skips the test when one of the programs is not installed."""
    for name in programs:
        if shutil.which(name) is None:
            skip(name + " is not installed")


# The waits (for a window, a page, a request) are bounds that only a fault
# reaches: what never comes fails after them, and a loaded machine, where
# WebKit's start and software painting take several times as long as on a
# quiet one, stays far inside them.
def wait_until(condition, timeout=60.0, interval=0.05, what="condition"):
    """Polls condition() until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out after %.1fs waiting for %s" % (timeout, what))
        time.sleep(interval)


class Display:
    def __init__(self, number):
        self.number = number
        self.name = ":%d" % number
        self.env = dict(WEBKIT_ENV, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)

    def run(self, *args, check=True, timeout=60):
        """Runs an X tool (xdotool, import...) on this display; returns its stdout."""
        env = dict(os.environ, DISPLAY=self.name)
        done = subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=timeout)
        if check and done.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (args[0], done.returncode, done.stderr.strip()))
        return done.stdout

    def screenshot(self, path):
        """The whole screen as a PNG (ImageMagick import)."""
        self.run("import", "-window", "root", path)
        return path

    def windows(self, name):
        """Visible X window ids whose title matches the regular expression name."""
        out = self.run("xdotool", "search", "--onlyvisible", "--name", name, check=False)
        return [w for w in out.split() if w]

    def focus(self, window_id):
        self.run("xdotool", "windowfocus", "--sync", window_id)

    def key(self, *keys, window_id=None):
        """Types keys (xdotool names, e.g. ctrl+q) into the focused window or window_id after focusing it."""
        if window_id is not None:
            self.focus(window_id)
        self.run("xdotool", "key", "--clearmodifiers", *keys)


@contextlib.contextmanager
def xvfb(width=1400, height=1000, depth=24):
    """Starts Xvfb on a display it picks itself (-displayfd, so tests running
    side by side never race for a number) and yields a Display."""
    require("Xvfb")
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx%d" % (width, height, depth), "-nolisten", "tcp"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_fd,))
    os.close(write_fd)
    try:
        with os.fdopen(read_fd) as pipe:
            line = pipe.readline().strip()
        if not line.isdigit():
            raise RuntimeError("Xvfb did not start (exit %s)" % proc.poll())
        number = int(line)
        wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), timeout=60, what="Xvfb :%d" % number)
        yield Display(number)
    finally:
        stop(proc)


@contextlib.contextmanager
def session_bus():
    """A private D-Bus session bus of its own (dbus-daemon --session); yields
    the address for DBUS_SESSION_BUS_ADDRESS, or None when dbus-daemon is not
    installed. Programs that share it see each other as a desktop session's do."""
    if shutil.which("dbus-daemon") is None:
        yield None
        return
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=%d" % write_fd],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            pass_fds=(write_fd,))
    os.close(write_fd)
    try:
        with os.fdopen(read_fd) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start (exit %s)" % proc.poll())
        yield address
    finally:
        stop(proc)


def no_bus(env):
    """A session bus address where nothing listens: a session without a bus.
    (With the variable unset, GLib would start one through dbus-launch on X.)"""
    return "unix:path=" + os.path.join(env["SCRATCH"], "no-bus")


@contextlib.contextmanager
def scratch_home(prefix="tovaren-test-"):
    """Yields an environment dict whose HOME and XDG_* directories are fresh
    folders under one temporary directory (also in env["SCRATCH"])."""
    root = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ)
    env["SCRATCH"] = root
    for var, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                     ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700)
        env[var] = path
    try:
        yield env
    finally:
        if os.environ.get("TOVAREN_KEEP_SCRATCH"):
            print("scratch kept in " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)


def set_default_url_handler(env, program, schemes=("https", "mailto"), name="tovaren-test-browser"):
    """Makes program the desktop's default handler of the schemes in the
    scratch XDG folders of env, the way a desktop records it: a desktop entry
    in $XDG_DATA_HOME/applications and the choice in $XDG_CONFIG_HOME/mimeapps.list."""
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    kinds = ["x-scheme-handler/" + s for s in schemes]
    assert not re.search(r'["`$\\]', program), "a desktop entry cannot name " + program
    quoted = '"%s"' % program
    with open(os.path.join(apps, name + ".desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=%s %%u\nNoDisplay=true\n"
                "MimeType=%s;\n" % (quoted, ";".join(kinds)))
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join("%s=%s.desktop\n" % (k, name) for k in kinds))


def remove_default_url_handlers(env, name="tovaren-test-browser"):
    """Leaves the desktop with no handler for any web address: the scratch
    entry and choice are removed, and the system's data folders are seen
    through copies that link every part of them but their desktop entries."""
    with contextlib.suppress(FileNotFoundError):
        os.remove(os.path.join(env["XDG_DATA_HOME"], "applications", name + ".desktop"))
    with contextlib.suppress(FileNotFoundError):
        os.remove(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"))
    views = []
    for n, folder in enumerate((env.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share").split(":")):
        view = os.path.join(env["SCRATCH"], "data-dir-%d" % n)
        os.makedirs(view, exist_ok=True)
        if os.path.isdir(folder):
            for part in os.listdir(folder):
                if part != "applications" and not os.path.lexists(os.path.join(view, part)):
                    os.symlink(os.path.join(folder, part), os.path.join(view, part))
        views.append(view)
    env["XDG_DATA_DIRS"] = ":".join(views)


# The longest call into the shell's own code on the main thread (a scheme
# request, a navigation decision, a menu action, a dialog's answer, a posted
# task, a window event, the setup), on the thread's CPU clock: neither the
# scheduler of a loaded machine nor the toolkit's painting between calls
# reaches it, while work that keeps the window from answering does.
OWN_CALL_LIMIT_MS = 50.0


def main_loop_stall(record_path):
    """(own, wall): the main loop's longest stall in ms over every run that
    wrote to the record, without and with the time the scheduler kept the
    main thread off every CPU; None when no run loaded a page. Painting is
    in both: a figure to print, not to hold."""
    events = record_events(record_path, "stall")
    if not events:
        return None
    return max(e["own_max_ms"] for e in events), max(e["max_ms"] for e in events)


def longest_own_call(record_path):
    """The longest call into the shell's own code over every run that wrote
    to the record: its "call" event, or None when nothing was timed."""
    calls = record_events(record_path, "call")
    return max(calls, key=lambda e: e["cpu_ms"]) if calls else None


def assert_main_thread_never_blocked(record_path):
    """No call into the shell's own code was seen waiting on a child process,
    a disk sync or a socket; a test may ask early, right after the flow that
    could have waited."""
    blocked = record_events(record_path, "blocked")
    for b in blocked:
        print("blocked: %s waited in %s (%s)\n  %s" % (b["what"], b["syscall"], b["kind"], "\n  ".join(b["stack"])))
    assert not blocked, "the main thread waited on %s in %s" % (
        ", ".join(sorted({b["kind"] for b in blocked})), ", ".join(sorted({b["what"] for b in blocked})))


def assert_main_thread_kept_free(record_path, what):
    """Every window test ends here: no call into the shell's own code held the
    main thread beyond the limit or waited on a child process, a disk sync or
    a socket. The loop's whole stall is printed beside it."""
    runs = len(record_events(record_path, "window"))
    call = longest_own_call(record_path)
    stall = main_loop_stall(record_path)
    own = "%.1f ms (%s; %.1f ms by the clock)" % (call["cpu_ms"], call["what"], call["wall_ms"]) if call else "none"
    loop = "%.1f ms (%.1f ms with the scheduler's delays)" % stall if stall else "no page loaded"
    kinds = {}
    for e in record_events(record_path, "call"):
        kinds[e["what"]] = max(kinds.get(e["what"], 0.0), e["cpu_ms"])
    print("main thread of %s over %d run(s): longest own call %s, limit %.0f ms; main-loop stall %s; by kind: %s"
          % (what, runs, own, OWN_CALL_LIMIT_MS, loop,
             ", ".join("%s %.1f ms" % kind for kind in sorted(kinds.items(), key=lambda k: -k[1])) or "none"))
    assert runs == 0 or call is not None, "windows opened but no call into the shell was timed"
    assert_main_thread_never_blocked(record_path)
    assert call is None or call["cpu_ms"] <= OWN_CALL_LIMIT_MS, \
        "a %s call held the main thread for %.1f ms (limit %.0f ms)" % (call["what"], call["cpu_ms"], OWN_CALL_LIMIT_MS)


def stop(proc, grace=5.0):
    """SIGTERM, then SIGKILL after grace seconds; returns the exit status."""
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                proc.kill()
            proc.wait()
    return proc.returncode


class Program:
    """A program under test with its stdout and stderr collected line by line.

    dbus=True runs it inside dbus-run-session (for code that needs a session bus)."""

    def __init__(self, argv, env=None, cwd=None, dbus=False):
        self.argv = list(argv)
        if dbus:
            require("dbus-run-session")
            self.argv = ["dbus-run-session", "--"] + self.argv
        self.env = env
        self.cwd = cwd
        self.proc = None
        self._lines = {"stdout": [], "stderr": []}
        self._cond = threading.Condition()
        self._readers = []

    def __enter__(self):
        self.proc = subprocess.Popen(self.argv, env=self.env, cwd=self.cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        for name in ("stdout", "stderr"):
            t = threading.Thread(target=self._read, args=(name, getattr(self.proc, name)), daemon=True)
            t.start()
            self._readers.append(t)
        return self

    def __exit__(self, *exc):
        self.stop()
        if exc[0] is not None:
            self.dump()
        return False

    def _read(self, name, stream):
        for raw in iter(stream.readline, b""):
            with self._cond:
                self._lines[name].append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        stream.close()

    @property
    def pid(self):
        return self.proc.pid

    def lines(self, stream="stdout"):
        with self._cond:
            return list(self._lines[stream])

    def wait_for_line(self, pattern, timeout=60.0, stream="stdout"):
        """Waits for a line matching the regular expression; returns the match."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            seen = 0
            while True:
                lines = self._lines[stream]
                for line in lines[seen:]:
                    m = regex.search(line)
                    if m:
                        return m
                seen = len(lines)
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and all(not t.is_alive() for t in self._readers)):
                    raise TimeoutError("no line matching %r on %s (exit %s)" % (pattern, stream, self.proc.poll()))
                self._cond.wait(min(left, 0.2))

    def wait(self, timeout=60.0):
        """Waits for the program to end by itself; returns its exit status."""
        status = self.proc.wait(timeout=timeout)
        for t in self._readers:
            t.join(timeout=5)
        return status

    def stop(self, grace=5.0):
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        for t in self._readers:
            t.join(timeout=5)
        return self.proc.returncode

    def dump(self):
        """Prints what the program wrote, for a failing test's log."""
        for name in ("stdout", "stderr"):
            print("---- %s of %s" % (name, " ".join(self.argv)))
            for line in self.lines(name):
                print(line)


@contextlib.contextmanager
def accessibility_session(env):
    """Lets this process read, through the accessibility tree (AT-SPI), the
    drawn widgets of a program started with env afterwards. Both use the
    session bus that env names (the e2e session's own), whose accessibility
    bus it starts on demand. Changes env and, for the block, this process's
    DBUS_SESSION_BUS_ADDRESS."""
    require("dbus-daemon", "/usr/libexec/at-spi-bus-launcher")
    try:
        import gi
    except ImportError:
        # A python3 other than the system's (pyenv and the like) lacks the
        # system's GObject bindings; borrow them.
        sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import gi
        gi.require_version("Atspi", "2.0")
    except (ImportError, ValueError) as error:
        skip("the AT-SPI client library is missing (python3-gi, gir1.2-atspi-2.0): %s" % error)
    if not env.get("DBUS_SESSION_BUS_ADDRESS"):
        raise RuntimeError("the accessibility tree needs the session's own bus")
    env.pop("NO_AT_BRIDGE", None)
    # The accessibility bus that this session bus starts on demand must live
    # in the session's own runtime folder: with the runner's, sessions side
    # by side would share, and remove, one socket.
    from gi.repository import Gio, GLib
    bus = Gio.DBusConnection.new_for_address_sync(
        env["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "UpdateActivationEnvironment",
                  GLib.Variant("(a{ss})", ({"XDG_RUNTIME_DIR": env["XDG_RUNTIME_DIR"], "DISPLAY": env["DISPLAY"]},)),
                  None, Gio.DBusCallFlags.NONE, -1, None)
    bus.close_sync(None)
    saved = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
    try:
        yield
    finally:
        if saved is None:
            os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
        else:
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = saved


def accessible_menu_bar(pid, timeout=60.0):
    """The menu bar of a program's window as drawn, read from the
    accessibility tree: a list of (title, [item label or "-" for a
    separator]). Needs accessibility_session()."""
    from gi.repository import Atspi, GLib

    def find(node, role, depth=0):
        if node is None or depth > 12:
            return None
        if node.get_role() == role:
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), role, depth + 1)
            if found is not None:
                return found
        return None

    def read():
        # A menu replaced while it is read (the language changed) leaves
        # objects that no longer exist: read it again.
        try:
            desktop = Atspi.get_desktop(0)
            bar = None
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_process_id() == pid:
                    bar = find(app, Atspi.Role.MENU_BAR)
            if bar is None:
                return None
            drawn = []
            for i in range(bar.get_child_count()):
                menu = bar.get_child_at_index(i)
                items = []
                for j in range(menu.get_child_count()):
                    item = menu.get_child_at_index(j)
                    items.append("-" if item.get_role() == Atspi.Role.SEPARATOR else item.get_name())
                drawn.append((menu.get_name(), items))
            return drawn
        except GLib.Error:
            return None

    return wait_until(read, timeout=timeout, what="the menu bar in the accessibility tree")


def stated_text(name):
    """A text of the system as it states it, from tests/texts/ (bytes decoded as UTF-8)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "texts", name), "rb") as f:
        return f.read().decode("utf-8")


def read_record(path):
    """The e2e observation record: one JSON object per line (missing file: [])."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def record_events(path, event):
    return [e for e in read_record(path) if e.get("event") == event]


def process_memory_kb(pid):
    """Peak resident memory (VmHWM) of a process and of its descendants, by command name."""
    def hwm(p):
        with contextlib.suppress(OSError, ValueError):
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        return 0

    def name(p):
        with contextlib.suppress(OSError):
            with open("/proc/%d/comm" % p) as f:
                return f.read().strip()
        return "?"

    result = {}
    todo = [pid]
    while todo:
        p = todo.pop()
        result["%s[%d]" % (name(p), p)] = hwm(p)
        with contextlib.suppress(OSError):
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
    return result
