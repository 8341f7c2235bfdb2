"""Start-up and memory of platform_demo against webkit_peer, the least
WebKitGTK program, loading the same page (the demo from its scheme, the peer
from a file). Run by hand; prints medians and the ratio.

    python3 tests/platform/startup_compare.py [runs]
"""

import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

BUILD = os.environ.get("TOVAREN_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "gtk"))
DEMO = os.environ.get("PLATFORM_DEMO", os.path.join(BUILD, "tests", "platform", "platform_demo"))
PEER = os.environ.get("WEBKIT_PEER", os.path.join(BUILD, "tests", "platform", "webkit_peer"))
PAGE = """<!doctype html><title>衡枢启动</title>
<body style="background:#F8EEDE"><h1>衡枢</h1><p>启动测量页</p>
<script>addEventListener('load', () => fetch('/loaded', { method: 'POST' }));</script>
</body>"""


def one(display, argv, extra_env):
    with harness.scratch_home() as env:
        env.update(display.env)
        env.update(extra_env)
        env["TOVAREN_STAY"] = env["WEBKIT_PEER_STAY"] = "1"
        with harness.Program(argv, env=env) as prog:
            m = prog.wait_for_line(r"LOADED exec_ms=(\d+) main_ms=(\d+)", timeout=60)
            memory = harness.process_memory_kb(prog.pid)
            ui = sum(v for k, v in memory.items() if k.startswith(os.path.basename(argv[0])[:15]))
            web = sum(v for k, v in memory.items() if k.startswith("WebKitWebProces"))
            net = sum(v for k, v in memory.items() if k.startswith("WebKitNetworkPr"))
            return int(m.group(1)), int(m.group(2)), ui, web, net


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    page_dir = tempfile.mkdtemp()
    with open(os.path.join(page_dir, "index.html"), "w", encoding="utf-8") as f:
        f.write(PAGE)
    results = {"webkit_peer": [], "platform_demo": []}
    with harness.xvfb() as display:
        for _ in range(runs):
            results["webkit_peer"].append(one(display, [PEER, "file://" + page_dir + "/index.html"], {}))
            results["platform_demo"].append(one(display, [DEMO, "startup"], {}))
    med = {}
    for name, rows in results.items():
        med[name] = [statistics.median(col) for col in zip(*rows)]
        print("%-14s exec→load %5.0f ms  main→load %5.0f ms  peak RSS: UI %6.1f MB, web %6.1f MB, network %6.1f MB"
              % (name, med[name][0], med[name][1], med[name][2] / 1024, med[name][3] / 1024, med[name][4] / 1024))
    print("ratio demo/peer: start-up %.2f, UI memory %.2f, web process memory %.2f"
          % (med["platform_demo"][0] / med["webkit_peer"][0], med["platform_demo"][2] / med["webkit_peer"][2],
             med["platform_demo"][3] / max(1, med["webkit_peer"][3])))


if __name__ == "__main__":
    main()
