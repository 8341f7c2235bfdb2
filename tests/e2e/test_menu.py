"""The native menu in the real window: its labels as drawn, read from the
window's accessibility tree, in Simplified at start and in Traditional once
the page switches; chosen from the menu bar, "检查更新…" starts an update
check (the service sees the manifest request) and choosing it again while
that check runs starts nothing; the no-update answer of a check the user
asked for is shown."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import shell_e2e as e2e  # noqa: E402

MANIFEST = "/download/latest.json"

# The menu as the window draws it, in both languages, as the system states
# the labels. A Linux desktop has no services menu and no hiding of other
# programs, so services, hide others and show all are not drawn, and the
# separators that would then stand together are drawn once. "-" is a
# separator.
DRAWN_SIMPLIFIED = [
    ("衡枢", ["关于衡枢", "-", "隐藏衡枢", "-", "退出衡枢"]),
    ("编辑", ["撤销", "重做", "-", "剪切", "拷贝", "粘贴", "全选"]),
    ("显示", ["进入全屏幕"]),
    ("窗口", ["最小化", "缩放", "-", "关闭窗口"]),
    ("更新", ["检查更新\u2026"]),
]
DRAWN_TRADITIONAL = [
    ("衡枢", ["關於衡樞", "-", "隱藏衡樞", "-", "結束衡樞"]),
    ("編輯", ["還原", "重做", "-", "剪下", "拷貝", "貼上", "全選"]),
    ("顯示方式", ["進入全螢幕"]),
    ("視窗", ["縮到最小", "縮放", "-", "關閉視窗"]),
    ("更新", ["檢查更新\u22ef"]),
]


def choose_check_updates(display, window):
    """Opens the menu bar's 更新 menu and picks its one item, with the mouse."""
    display.run("xdotool", "mousemove", "--window", window, "194", "62", "click", "1")
    time.sleep(0.7)
    display.run("xdotool", "mousemove", "--window", window, "230", "92", "click", "1")


def switch_page_to_traditional(display, window):
    """Clicks the page's language button (简/繁) in the page header."""
    display.run("xdotool", "mousemove", "--window", window, "1008", "100", "click", "1")


def main():
    harness.require("Xvfb", "xdotool")
    with e2e.Service() as service, e2e.session(service) as (display, env), harness.accessibility_session(env):
        with e2e.start(env, {"TOVAREN_E2E_DIALOG_ANSWERS": "1,1", "TOVAREN_E2E_DIALOG_TIMEOUT_MS": "3000"}) as program:
            e2e.loaded(env, r"^tovaren://app/$")
            window = e2e.main_window(display)
            drawn = harness.accessible_menu_bar(program.pid)
            print("drawn menu:", drawn)
            assert drawn == DRAWN_SIMPLIFIED, drawn

            # The start-up check: a 204, and no dialog for it.
            service.wait_for_request(MANIFEST)
            time.sleep(1.0)
            assert not harness.record_events(env["RECORD"], "dialog")

            # A slow answer keeps the check running while the item is chosen again.
            service.script([{"path": MANIFEST, "answers": [{"status": 204, "delay_head": 6}]}])
            choose_check_updates(display, window)
            service.wait_for_request(MANIFEST, count=2, timeout=60)
            choose_check_updates(display, window)
            dialog = harness.wait_until(lambda: harness.record_events(env["RECORD"], "dialog"), timeout=60,
                                        what="the no-update dialog")[0]
            assert len(service.requests(MANIFEST)) == 2, "the second choice started nothing"
            assert dialog["kind"] == "message" and dialog["title"] == "衡枢更新", dialog
            assert dialog["text"] == "已经是最新版本。", dialog

            # Once that check has ended, the item is accepted again.
            service.script([{"path": MANIFEST, "answers": [{"status": 204}]}])
            choose_check_updates(display, window)
            service.wait_for_request(MANIFEST, count=3, timeout=60)
            display.screenshot(os.path.join(env["SCRATCH"], "menu.png"))

            # The page switches to Traditional: the window draws the other column.
            switch_page_to_traditional(display, window)
            drawn = harness.wait_until(
                lambda: (lambda bar: bar[2][0] == "顯示方式" and bar)(harness.accessible_menu_bar(program.pid)),
                timeout=60, what="the Traditional menu as drawn")
            print("drawn menu:", drawn)
            assert drawn == DRAWN_TRADITIONAL, drawn
    print("e2e menu: passed")


if __name__ == "__main__":
    main()
