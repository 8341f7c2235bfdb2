"""Start-up of the shell against the least WebKitGTK program: exec until the
home page has loaded, tovaren-e2e from its site table on tovaren://app/ and
webkit_peer from a copy of the same staged site on file://. Both are timed
the same way: from just before the program is started to the CLOCK_MONOTONIC
time of the page's WebKit load-finished, runs interleaved. Run by hand;
prints medians, peak memory and the ratios.

The peer's copy is the home page as the shell serves it (with the statistics
script and the content policy), its root-absolute paths made relative so that
they reach the copy from file://; the peer lets file pages read the files
beside them, so the module scripts run there as they do in the shell. Each
peer run checks, with a probe evaluated after the load, that the style sheet
applied and both module scripts ran; a run whose page did less is no
comparison: it is set aside (and said so) and made again.

    python3 tests/bench/startup.py [runs]     (TOVAREN_BINARY_DIR: the build tree)
"""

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
SITE = os.path.join(e2e.BUILD, "site-root")
HOME = os.path.join(SITE, "index.html")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "src")

# What the page did by the time it loaded: rules of its style sheets, the
# language switch (shared/language-ui.js) and the account button (home.js,
# shared/account.js) in the header's slot.
PROBE = ("JSON.stringify({rules: [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0),"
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
    return pick(program[:15]), pick("WebKitWebProces"), pick("WebKitNetworkPr")


def shell_once(display):
    with harness.scratch_home() as env:
        env.update(display.env)
        env["TOVAREN_E2E_RECORD"] = record = os.path.join(env["SCRATCH"], "record.jsonl")
        env["TOVAREN_REMOTE"] = "https://localhost:9"  # nothing listens: no network wait
        env["TOVAREN_E2E_UPDATE_ORIGIN"] = "https://localhost:9"
        started = time.monotonic() * 1000
        with harness.Program([e2e.PROGRAM], env=env) as prog:
            event = harness.wait_until(lambda: harness.record_events(record, "loaded"), timeout=60)[0]
            time.sleep(0.5)
            return (event["monotonic_ms"] - started,) + memory(prog.pid, "tovaren-e2e")


def peer_once(display, home):
    with harness.scratch_home() as env:
        env.update(display.env)
        env["WEBKIT_PEER_STAY"] = "1"
        env["WEBKIT_PEER_PROBE"] = PROBE
        started = time.monotonic() * 1000
        with harness.Program([PEER, "file://" + home], env=env) as prog:
            m = prog.wait_for_line(r"LOADED exec_ms=\d+ main_ms=\d+ monotonic_ms=([\d.]+)", timeout=60)
            probe = prog.wait_for_line(r"PROBE (.*)", timeout=60).group(1)
            ran = json.loads(probe) if probe.startswith("{") else {}
            if not (ran.get("rules", 0) > 0 and ran.get("language") and ran.get("account")
                    and ran.get("header") == "sticky"):
                return None, probe
            time.sleep(0.5)
            return (float(m.group(1)) - started,) + memory(prog.pid, "webkit_peer"), probe


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    for path in (e2e.PROGRAM, PEER, HOME):
        if not os.path.exists(path):
            sys.exit("missing " + path + " (build tovaren-e2e and webkit_peer first)")
    rows = {"tovaren-e2e": [], "webkit_peer": []}
    with tempfile.TemporaryDirectory() as staging, harness.xvfb() as display:
        home = stage_peer_site(staging)
        for _ in range(runs):
            # A run whose page did less than the shell's is set aside and
            # made again, and reported; one that keeps failing ends the bench.
            for _attempt in range(3):
                row, probe = peer_once(display, home)
                if row:
                    break
                print("peer run set aside, the page did not fully run: %s" % probe)
            else:
                sys.exit("the peer's page does not run as the shell's does")
            rows["webkit_peer"].append(row)
            rows["tovaren-e2e"].append(shell_once(display))
    med = {name: [statistics.median(c) for c in zip(*r)] for name, r in rows.items()}
    for name, m in med.items():
        print("%-12s exec→home loaded %6.0f ms   peak RSS: UI %6.1f MB, web %6.1f MB, network %6.1f MB"
              % (name, m[0], m[1], m[2], m[3]))
    s, p = med["tovaren-e2e"], med["webkit_peer"]
    print("ratio shell/peer: start-up %.3f (goal <= 1.05), UI memory %.2f, web process memory %.2f"
          % (s[0] / p[0], s[1] / p[1], s[2] / max(p[2], 1e-9)))


if __name__ == "__main__":
    main()
