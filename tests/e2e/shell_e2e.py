"""What every end-to-end test of the shell needs: the test CA that the
tovaren-e2e build trusts, the HTTPS test service, and the program itself with
scratch directories, its e2e record and the service's origin."""

import base64
import contextlib
import fcntl
import json
import os
import re
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

import harness

SOURCE = os.environ.get("TOVAREN_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD = os.environ.get("TOVAREN_BINARY_DIR", os.path.join(SOURCE, "build", "release"))
PROGRAM = os.path.join(BUILD, "shell", "src", "main", "tovaren-e2e")
E2E_DIR = os.path.join(BUILD, "e2e")
CA_DIR = os.path.join(E2E_DIR, "ca")
BROWSER = os.path.join(SOURCE, "tests", "e2e", "standin_browser.sh")


def ensure_ca():
    """The test CA at the path compiled into tovaren-e2e, made once per build tree."""
    os.makedirs(E2E_DIR, exist_ok=True)
    with open(os.path.join(E2E_DIR, "ca.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(CA_DIR, "server.key")):
            subprocess.run(["sh", os.path.join(SOURCE, "tests", "service", "make_ca.sh"), CA_DIR], check=True)
    return CA_DIR


class Service:
    """The HTTPS test service on a free loopback port."""

    def __init__(self, files_dir=None):
        ensure_ca()
        self.dir = tempfile.mkdtemp(prefix="tovaren-service-")
        self.port_file = os.path.join(self.dir, "port")
        argv = [sys.executable, os.path.join(SOURCE, "tests", "service", "service.py"),
                "--cert", os.path.join(CA_DIR, "server.crt"), "--key", os.path.join(CA_DIR, "server.key"),
                "--port", "0", "--port-file", self.port_file, "--log", os.path.join(self.dir, "log.jsonl")]
        if files_dir:
            argv += ["--files", files_dir]
        self.program = harness.Program(argv)
        self.context = ssl.create_default_context(cafile=os.path.join(CA_DIR, "ca.crt"))

    def __enter__(self):
        self.program.__enter__()
        self.program.wait_for_line(r"listening on (\d+)", timeout=60)
        with open(self.port_file) as f:
            self.port = int(f.read().strip())
        self.origin = "https://localhost:%d" % self.port
        return self

    def __exit__(self, *exc):
        self.program.__exit__(*exc)
        return False

    def control(self, path, payload=None):
        data = None if payload is None else json.dumps(payload).encode()
        req = urllib.request.Request(self.origin + "/__control/" + path, data=data,
                                     method="GET" if data is None else "POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, context=self.context, timeout=30) as answer:
            body = answer.read()
        return json.loads(body) if body[:1] in (b"[", b"{") else body.decode()

    def script(self, rules, append=False):
        return self.control("script", {"rules": rules, "append": append})

    def log(self):
        return self.control("log")

    def requests(self, path=None, prefix=None):
        return [r for r in self.log()
                if (path is None or r["path"] == path) and (prefix is None or r["path"].startswith(prefix))]

    def wait_for_request(self, path, count=1, timeout=60):
        return harness.wait_until(lambda: len(self.requests(path)) >= count and self.requests(path),
                                  timeout=timeout, what="%d request(s) for %s" % (count, path))


def reports(service, kind):
    """What the probe page reported to the service, of one kind, in order."""
    found = []
    for r in service.requests("/api/__e2e/report"):
        body = json.loads(base64.b64decode(r["body_b64"]))
        if body.get("kind") == kind:
            found.append(body)
    return found


def header(record, name):
    """All values of a header in a logged request."""
    return [v for n, v in record["headers"] if n.lower() == name.lower()]


@contextlib.contextmanager
def session(service=None, bus=True):
    """Xvfb, scratch directories, a session bus of its own (bus=False: none),
    and the environment that points tovaren-e2e at the service and at a record
    file (env["RECORD"]). The program is one instance per session bus and per
    data directory, so tests side by side never meet, nor meet a program that
    the desktop running them has open."""
    if not os.path.exists(PROGRAM):
        harness.skip("tovaren-e2e is not built: " + PROGRAM)
    with harness.xvfb() as display, harness.scratch_home() as env, \
            (harness.session_bus() if bus else contextlib.nullcontext()) as address:
        env.update(display.env)
        env["DBUS_SESSION_BUS_ADDRESS"] = address or harness.no_bus(env)
        env["RECORD"] = os.path.join(env["SCRATCH"], "record.jsonl")
        env["TOVAREN_E2E_RECORD"] = env["RECORD"]
        # The desktop's browser is a stand-in that notes what it was asked to open.
        harness.set_default_url_handler(env, BROWSER)
        env["TOVAREN_E2E_OPENED"] = os.path.join(env["SCRATCH"], "opened.txt")
        if service is not None:
            env["TOVAREN_REMOTE"] = service.origin
            env["TOVAREN_E2E_UPDATE_ORIGIN"] = service.origin
        try:
            yield display, env
            harness.assert_main_thread_kept_free(env["RECORD"], os.path.basename(sys.argv[0]))
        finally:
            stop_browsers(env)


def opened(env):
    """The addresses that the stand-in browser was asked to open, in order."""
    path = env["TOVAREN_E2E_OPENED"]
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def stop_browsers(env):
    """Ends the stand-in browsers that are still open."""
    with contextlib.suppress(FileNotFoundError):
        with open(env["TOVAREN_E2E_OPENED"] + ".pids") as f:
            for pid in f.read().split():
                with contextlib.suppress(ProcessLookupError, ValueError):
                    os.kill(int(pid), signal.SIGTERM)


def start(env, extra=None):
    """The program, with its record in env["RECORD"]."""
    full = dict(env)
    full.update(extra or {})
    return harness.Program([PROGRAM], env=full)


def loaded(env, url_pattern, count=1, timeout=60):
    """Waits for the window's page loads whose address matches url_pattern."""
    regex = re.compile(url_pattern)
    return harness.wait_until(
        lambda: (lambda hits: len(hits) >= count and hits)(
            [e for e in harness.record_events(env["RECORD"], "loaded") if regex.search(e["url"])]),
        timeout=timeout, what="page load of %s" % url_pattern)


def main_window(display, timeout=60):
    return harness.wait_until(lambda: display.windows("^衡枢$"), timeout=timeout, what="the main window")[0]


def pixel(png, x, y):
    """The colour of one pixel of a screenshot, as (r, g, b)."""
    out = subprocess.run(["/usr/bin/convert", png, "-format", "%%[fx:int(255*p{%d,%d}.r)],%%[fx:int(255*p{%d,%d}.g)],"
                          "%%[fx:int(255*p{%d,%d}.b)]" % (x, y, x, y, x, y), "info:"],
                         capture_output=True, text=True, check=True).stdout
    return tuple(int(v) for v in out.split(","))
