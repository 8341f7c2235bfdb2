"""The native menu in the real window: Simplified labels at start, chosen
from the menu bar, "检查更新…" starts an update check (the service sees the
manifest request) and choosing it again while that check runs starts
nothing; the no-update answer of a check the user asked for is shown."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402

MANIFEST = "/download/latest.json"


def choose_check_updates(display, window):
    """Opens the menu bar's 更新 menu and picks its one item, with the mouse."""
    display.run("xdotool", "mousemove", "--window", window, "194", "62", "click", "1")
    time.sleep(0.7)
    display.run("xdotool", "mousemove", "--window", window, "230", "92", "click", "1")


def main():
    harness.require("Xvfb", "xdotool")
    with e2e.Service() as service, e2e.session(service) as (display, env):
        with e2e.start(env, {"TOVAREN_E2E_DIALOG_ANSWERS": "1,1", "TOVAREN_E2E_DIALOG_TIMEOUT_MS": "3000"}):
            e2e.loaded(env, r"^tovaren://app/$")
            window = e2e.main_window(display)
            # The start-up check: a 204, and no dialog for it.
            service.wait_for_request(MANIFEST)
            time.sleep(1.0)
            assert not harness.record_events(env["RECORD"], "dialog")

            menu = harness.record_events(env["RECORD"], "menu")[-1]["submenus"]
            assert [m["title"] for m in menu] == ["衡枢", "编辑", "显示", "窗口", "更新"], menu
            assert menu[4]["items"][0]["label"] == "检查更新…"

            # A slow answer keeps the check running while the item is chosen again.
            service.script([{"path": MANIFEST, "answers": [{"status": 204, "delay_head": 6}]}])
            choose_check_updates(display, window)
            service.wait_for_request(MANIFEST, count=2, timeout=20)
            choose_check_updates(display, window)
            dialog = harness.wait_until(lambda: harness.record_events(env["RECORD"], "dialog"), timeout=30,
                                        what="the no-update dialog")[0]
            assert len(service.requests(MANIFEST)) == 2, "the second choice started nothing"
            assert dialog["kind"] == "message" and dialog["title"] == "衡枢更新", dialog
            assert dialog["text"] == "已经是最新版本。", dialog

            # Once that check has ended, the item is accepted again.
            service.script([{"path": MANIFEST, "answers": [{"status": 204}]}])
            choose_check_updates(display, window)
            service.wait_for_request(MANIFEST, count=3, timeout=20)
            display.screenshot(os.path.join(env["SCRATCH"], "menu.png"))
    print("e2e menu: passed")


if __name__ == "__main__":
    main()
