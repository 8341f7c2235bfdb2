"""Start-up of the shell against the least WebKitGTK program: exec until the
home page has loaded, the shell from its site table on tovaren://app/ and
webkit_peer from a copy of the same staged site on file://. Run by hand;
prints medians, their spread, peak memory and the ratios.

Every program is timed the same way, from just before it is started to the
CLOCK_MONOTONIC time of its web view's first WebKit load-finished, as seen by
load_probe (tests/bench/load_probe.cpp), a library preloaded into each of them
that listens to WebKit's own signal. So the release program, which carries
no observation code, is timed at the same event as the e2e build and the
peer. Runs are interleaved (peer, program, peer, program...), so a machine
that gets busier or quieter during the bench moves both sides alike.

The release program is run as a user would: its remote is the service's own
origin. Where that origin cannot be reached the page's statistics request
fails at once, as the peer's does on file://; the e2e build's remote is a
closed port on loopback for the same reason.

Every program runs on one private session bus, as on a user's desktop.
Without one, GLib looks for a bus through dbus-launch on X at every start,
which cost the shell and the peer alike 600-700 ms in some runs and nothing
in others, and buried the programs' own difference.

The probe also notes when each program first asks its web view to load,
which parts each time into the program's own start and WebKit's load.

The peer's copy is the home page as the shell serves it (with the statistics
script and the content policy), its root-absolute paths made relative so that
they reach the copy from file://; the peer lets file pages read the files
beside them, so the module scripts run there as they do in the shell. Each
peer run checks, with a probe evaluated after the load, that the style sheet
applied and both module scripts ran; a run whose page did less is no
comparison: it is set aside (and said so) and made again.

    python3 tests/bench/startup.py [--program e2e|release|both] [--runs N] [--cpus LIST]

TOVAREN_BINARY_DIR names the build tree (default build/release). --cpus runs
every program pinned to those CPUs (taskset), which keeps other work on the
machine from taking the cores the bench measures on.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402

PEER = os.path.join(e2e.BUILD, "tests", "platform", "webkit_peer")
PROBE_LIBRARY = os.environ.get("LOAD_PROBE_LIBRARY", os.path.join(e2e.BUILD, "tests", "bench", "libload_probe.so"))
PROGRAMS = {
    "e2e": e2e.PROGRAM,
    "release": os.path.join(e2e.BUILD, "shell", "src", "main", "tovaren"),
}
SITE = os.path.join(e2e.BUILD, "site-root")
HOME = os.path.join(SITE, "index.html")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "src")

# What the page did by the time it loaded: rules of its style sheets, the
# language switch (shared/language-ui.js) and the account button (home.js,
# shared/account.js) in the header's slot.
PAGE_CHECK = ("JSON.stringify({rules: [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0),"
              " language: !!document.querySelector('[data-language-slot] .language-switch'),"
              " account: document.querySelector('[data-account-slot]').children.length > 1,"
              " header: getComputedStyle(document.querySelector('.site-header')).position})")


def cxx_string(header, name):
    """A string constant of the shell's source, as the program has it."""
    with open(os.path.join(SOURCE, header), encoding="utf-8") as f:
        text = f.read()
    m = re.search(name + r"\s*=\s*((?:\s*\"(?:[^\"\\]|\\.)*\")+)\s*;", text)
    return "".join(json.loads(part) for part in re.findall(r'"(?:[^"\\]|\\.)*"', m.group(1)))


def stage_peer_site(into):
    """The staged site, its home page as the shell serves it, readable from file://."""
    root = os.path.join(into, "site")
    shutil.copytree(SITE, root)
    with open(HOME, encoding="utf-8") as f:
        page = f.read()
    statistics_element = cxx_string("site/page_rewrite.h", "kStatisticsElement")
    policy = cxx_string("proxy/scheme_handler.h", "kContentSecurityPolicy")
    head_end = page.index("</head>")
    page = (page[:head_end] + '<meta http-equiv="Content-Security-Policy" content="%s">\n' % policy
            + statistics_element + "\n" + page[head_end:])
    page = re.sub(r'\b(href|src)="/(?!/)', r'\1="./', page)
    with open(os.path.join(root, "index.html"), "w", encoding="utf-8") as f:
        f.write(page)
    return os.path.join(root, "index.html")


def memory(pid, program):
    rows = harness.process_memory_kb(pid)
    pick = lambda prefix: sum(v for k, v in rows.items() if k.startswith(prefix)) / 1024
    return pick(os.path.basename(program)[:15]), pick("WebKitWebProces"), pick("WebKitNetworkPr")


def probed(env, cpus):
    """The environment and command prefix that put the load probe (and the CPU pinning) in."""
    # Without a GPU render node the shell draws in software; every program is
    # made to draw that way, from its first frame, so that all are timed on
    # one rendering path (the peer would otherwise pick accelerated
    # compositing, and the shell still set up GL for it).
    if not has_gpu_render_node():
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    env["LOAD_PROBE_OUT"] = out = os.path.join(env["SCRATCH"], "load-probe.txt")
    env["LD_PRELOAD"] = PROBE_LIBRARY
    prefix = ["taskset", "-c", cpus] if cpus else []
    return out, prefix


def probe_time(out, event):
    """The probe's CLOCK_MONOTONIC ms of "asked" (the first load request) or "loaded"."""
    if not os.path.exists(out):
        return None
    with open(out, encoding="utf-8") as f:
        m = re.search(event + r" monotonic_ms=([\d.]+)", f.read())
    return float(m.group(1)) if m else None


def load_finished(out):
    return probe_time(out, "loaded")


def shell_once(display, program, cpus):
    with harness.scratch_home() as env:
        env.update(display.env)
        out, prefix = probed(env, cpus)
        if program == PROGRAMS["e2e"]:
            env["TOVAREN_E2E_RECORD"] = os.path.join(env["SCRATCH"], "record.jsonl")
            env["TOVAREN_REMOTE"] = "https://localhost:9"  # nothing listens: no network wait
            env["TOVAREN_E2E_UPDATE_ORIGIN"] = "https://localhost:9"
        started = time.monotonic() * 1000
        with harness.Program(prefix + [program], env=env) as prog:
            loaded = harness.wait_until(lambda: load_finished(out), timeout=60, what="load-finished")
            time.sleep(0.5)
            return (loaded - started,) + memory(prog.pid, program) + (probe_time(out, "asked") - started,)


def has_gpu_render_node():
    return any(n.startswith("renderD") for n in (os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else []))


def peer_once(display, home, cpus):
    with harness.scratch_home() as env:
        env.update(display.env)
        out, prefix = probed(env, cpus)
        env["WEBKIT_PEER_STAY"] = "1"
        env["WEBKIT_PEER_PROBE"] = PAGE_CHECK
        started = time.monotonic() * 1000
        with harness.Program(prefix + [PEER, "file://" + home], env=env) as prog:
            probe = prog.wait_for_line(r"PROBE (.*)", timeout=60).group(1)
            ran = json.loads(probe) if probe.startswith("{") else {}
            if not (ran.get("rules", 0) > 0 and ran.get("language") and ran.get("account")
                    and ran.get("header") == "sticky"):
                return None, probe
            loaded = load_finished(out)
            if loaded is None:
                return None, "no load-finished from the probe"
            time.sleep(0.5)
            return (loaded - started,) + memory(prog.pid, PEER) + (probe_time(out, "asked") - started,), probe


def spread(values):
    """Median and the quartiles, the honest size of a figure on a busy machine."""
    if len(values) < 4:
        return statistics.median(values), min(values), max(values)
    q = statistics.quantiles(values, n=4)
    return statistics.median(values), q[0], q[2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", choices=("e2e", "release", "both"), default="both")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--cpus", help="taskset CPU list for every program run, e.g. 4-7")
    parser.add_argument("runs_positional", nargs="?", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    runs = args.runs_positional or args.runs
    names = ["e2e", "release"] if args.program == "both" else [args.program]
    for path in [PEER, HOME, PROBE_LIBRARY] + [PROGRAMS[n] for n in names]:
        if not os.path.exists(path):
            sys.exit("missing " + path + " (build the release preset's tovaren, tovaren-e2e, webkit_peer and load_probe)")
    if args.cpus:
        harness.require("taskset")
    if "e2e" in names:
        e2e.ensure_ca()  # the test CA that tovaren-e2e trusts, at the path compiled into it
    rows = {name: [] for name in ["webkit_peer"] + names}
    with open("/proc/loadavg") as f:
        load_before = f.read().split()[0]
    with tempfile.TemporaryDirectory() as staging, harness.xvfb() as display, harness.session_bus() as bus:
        if bus:
            display.env["DBUS_SESSION_BUS_ADDRESS"] = bus
        home = stage_peer_site(staging)
        for _ in range(runs):
            # A run whose page did less than the shell's is set aside and
            # made again, and reported; one that keeps failing ends the bench.
            for _attempt in range(3):
                row, probe = peer_once(display, home, args.cpus)
                if row:
                    break
                print("peer run set aside, the page did not fully run: %s" % probe)
            else:
                sys.exit("the peer's page does not run as the shell's does")
            rows["webkit_peer"].append(row)
            for name in names:
                rows[name].append(shell_once(display, PROGRAMS[name], args.cpus))
            print("round %d: %s" % (len(rows["webkit_peer"]),
                                    ", ".join("%s %.0f ms (load asked at %.0f)" % (n, rows[n][-1][0], rows[n][-1][4])
                                              for n in rows)), flush=True)
    with open("/proc/loadavg") as f:
        load_after = f.read().split()[0]
    print("%d interleaved runs; load average %s before, %s after%s"
          % (runs, load_before, load_after, "; pinned to CPUs " + args.cpus if args.cpus else ""))
    med = {}
    for name, r in rows.items():
        med[name] = [statistics.median(c) for c in zip(*r)]
        mid, low, high = spread([row[0] for row in r])
        print("%-12s exec→home loaded %6.0f ms (quartiles %4.0f–%4.0f; load asked at %4.0f)   peak RSS: UI %6.1f MB,"
              " web %6.1f MB, network %6.1f MB" % (name, mid, low, high, med[name][4], med[name][1], med[name][2],
                                                   med[name][3]))
    p = med["webkit_peer"]
    for name in names:
        s = med[name]
        # Per round, the program's time over the peer's of the same round.
        paired = statistics.median(a[0] / b[0] for a, b in zip(rows[name], rows["webkit_peer"]))
        print("ratio %s/peer: start-up %.3f (paired %.3f; goal <= 1.05), UI memory %.3f (goal <= 1.10),"
              " web process memory %.2f" % (name, s[0] / p[0], paired, s[1] / p[1], s[2] / max(p[2], 1e-9)))


if __name__ == "__main__":
    main()
