"""Start-up of the shell against the least WebKitGTK program: exec until the
home page has loaded, tovaren-e2e from its site table on tovaren://app/ and
webkit_peer from the same staged home page on file://. Both are timed by the
page's WebKit load-finished. Run by hand; prints medians, peak memory and the
ratios.

    python3 tests/bench/startup.py [runs]     (TOVAREN_BINARY_DIR: the build tree)
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402

PEER = os.path.join(e2e.BUILD, "tests", "platform", "webkit_peer")
HOME = os.path.join(e2e.BUILD, "site-root", "index.html")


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


def peer_once(display):
    with harness.scratch_home() as env:
        env.update(display.env)
        env["WEBKIT_PEER_STAY"] = "1"
        with harness.Program([PEER, "file://" + HOME], env=env) as prog:
            m = prog.wait_for_line(r"LOADED exec_ms=(\d+)", timeout=60)
            time.sleep(0.5)
            return (float(m.group(1)),) + memory(prog.pid, "webkit_peer")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    for path in (e2e.PROGRAM, PEER, HOME):
        if not os.path.exists(path):
            sys.exit("missing " + path + " (build tovaren-e2e and webkit_peer first)")
    rows = {"tovaren-e2e": [], "webkit_peer": []}
    with harness.xvfb() as display:
        for _ in range(runs):
            rows["webkit_peer"].append(peer_once(display))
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
