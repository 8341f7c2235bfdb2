"""Where the start-up of a program goes, from exec to its web view's first
load-finished (seen by the preloaded load_probe, which ends the process
there), by tools that count rather than time, so that a busy machine gives
the same figures as a quiet one:

  callgrind   instructions of the UI process, per thread, and the functions
              that take most of them (valgrind --tool=callgrind)
  ld          the dynamic loader's own statistics (LD_DEBUG=statistics):
              libraries, relocations and the cycles spent before main
  strace      the system calls of the UI process with relative times
              (strace -r -f), for what the counts cannot show: waits

    python3 tests/bench/startup_profile.py {callgrind|ld|strace} {peer|e2e|release|PATH} [--until asked|loaded]
                                           [--out DIR]

--until asked stops at the program's first load request instead, which
leaves WebKit's load of the page out. Every program runs on a session bus of
its own, as in startup.py.

TOVAREN_BINARY_DIR names the build tree (default build/release), as for
startup.py. The output files stay in --out (default: a fresh folder in /tmp).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup  # noqa: E402
from startup import harness  # noqa: E402


def command_for(program, home):
    if program == "peer":
        return [startup.PEER, "file://" + home]
    if os.path.basename(program) == "webkit_peer":
        return [program, "file://" + home]
    if program in startup.PROGRAMS:
        return [startup.PROGRAMS[program]]
    return [program]


def environment(env, display, program, out, until):
    env.update(display.env)
    startup.probed(env, None)  # the bench's rendering path and probe
    env["LOAD_PROBE_OUT"] = os.path.join(out, "load-probe.txt")
    env["LOAD_PROBE_EXIT"] = until
    if program == "e2e" or os.path.basename(program) == "tovaren-e2e":
        env["TOVAREN_REMOTE"] = "https://localhost:9"
        env["TOVAREN_E2E_UPDATE_ORIGIN"] = "https://localhost:9"
    return env


def run(tool, argv, env, out, name):
    if tool == "callgrind":
        prefix = ["valgrind", "--tool=callgrind", "--separate-threads=yes",
                  "--callgrind-out-file=" + os.path.join(out, "callgrind.%s.%%p" % name)]
    elif tool == "strace":
        prefix = ["strace", "-f", "-r", "-tt", "-o", os.path.join(out, "strace.%s.txt" % name)]
    else:
        env["LD_DEBUG"] = "statistics"
        env["LD_DEBUG_OUTPUT"] = os.path.join(out, "ld.%s" % name)
        prefix = []
    proc = subprocess.Popen(prefix + argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, err = proc.communicate(timeout=900)
    if proc.returncode != 0:
        sys.stderr.write(err.decode("utf-8", "replace")[-2000:])
        sys.exit("%s ended with status %d before load-finished" % (argv[0], proc.returncode))
    return proc.pid


def summarise_callgrind(out, name):
    files = sorted(f for f in os.listdir(out) if f.startswith("callgrind.%s." % name))
    total = 0
    for f in files:
        path = os.path.join(out, f)
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        m = re.search(r"^summary:\s+(\d+)", text, re.M) or re.search(r"^totals:\s+(\d+)", text, re.M)
        ir = int(m.group(1)) if m else 0
        total += ir
        print("%-40s %14d Ir" % (f, ir))
    print("%-40s %14d Ir (all threads of the UI process)" % ("total", total))
    return files


def summarise_ld(out, name, pid):
    # The UI process's own statistics; WebKit's children write files of their own.
    path = os.path.join(out, "ld.%s.%d" % (name, pid))
    with open(path, encoding="utf-8", errors="replace") as fh:
        text = fh.read()
    for key in ("total startup time in dynamic loader", "time needed for relocation",
                "number of relocations", "number of relocations from cache", "number of loaded objects"):
        m = re.search(r"%s:\s+([^\n]+)" % re.escape(key), text)
        if m:
            print("%-45s %s" % (key, m.group(1).strip()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tool", choices=("callgrind", "ld", "strace"))
    parser.add_argument("program")
    parser.add_argument("--until", choices=("asked", "loaded"), default="loaded")
    parser.add_argument("--out")
    args = parser.parse_args()
    out = args.out or tempfile.mkdtemp(prefix="tovaren-profile-")
    os.makedirs(out, exist_ok=True)
    name = os.path.basename(args.program)
    if name in ("e2e", "tovaren-e2e"):
        startup.e2e.ensure_ca()
    with tempfile.TemporaryDirectory() as staging, harness.xvfb() as display, harness.session_bus() as bus, \
            harness.scratch_home() as env:
        if bus:
            display.env["DBUS_SESSION_BUS_ADDRESS"] = bus
        home = startup.stage_peer_site(staging)
        argv = command_for(args.program, home)
        pid = run(args.tool, argv, environment(env, display, args.program, out, args.until), out, name)
    print("output in " + out)
    if args.tool == "callgrind":
        summarise_callgrind(out, name)
    elif args.tool == "ld":
        summarise_ld(out, name, pid)


if __name__ == "__main__":
    main()
