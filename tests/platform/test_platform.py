"""The GTK backend in a real window: platform_demo under Xvfb, one scenario
per test, checked from outside through what the demo prints, the e2e record,
the X server and screenshots."""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

DEMO = os.environ.get("PLATFORM_DEMO") or os.path.join(
    os.environ.get("TOVAREN_BINARY_DIR", ""), "tests", "platform", "platform_demo")
BACKGROUND = (0xF8, 0xEE, 0xDE)


def pixel(png, x, y):
    out = subprocess.run(["convert", png, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    values = out.splitlines()[-1].split("(", 1)[1].split(")", 1)[0]
    return tuple(int(float(v)) for v in values.split(",")[:3])


class PlatformDemo(unittest.TestCase):
    display = None
    _xvfb = None

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(DEMO):
            harness.skip("platform_demo is not built")
        harness.require("Xvfb", "xdotool", "import", "convert")
        cls._xvfb = harness.xvfb()
        cls.display = cls._xvfb.__enter__()

    @classmethod
    def tearDownClass(cls):
        if cls._xvfb:
            cls._xvfb.__exit__(None, None, None)

    def setUp(self):
        self._home = harness.scratch_home()
        self.env = self._home.__enter__()
        self.env.update(self.display.env)
        self.record = os.path.join(self.env["SCRATCH"], "record.jsonl")
        self.env["TOVAREN_E2E_RECORD"] = self.record

    def tearDown(self):
        try:
            harness.assert_main_thread_kept_free(self.record, self.id().rsplit(".", 1)[-1])
        finally:
            self._home.__exit__(None, None, None)

    def demo(self, mode, **env):
        e = dict(self.env)
        e.update(env)
        return harness.Program([DEMO, mode], env=e)

    def events(self, kind):
        return harness.record_events(self.record, kind)

    def test_every_body_kind_and_method_reaches_the_handler_and_the_process_survives(self):
        with self.demo("bodies") as prog:
            report = json.loads(prog.wait_for_line(r"^REPORT (.*)$", timeout=60).group(1))
            self.assertEqual(prog.wait(timeout=20), 0)
            self.assertEqual({k: v for k, v in report.items() if v != "ok"}, {})
            for kind in ("blob", "file", "formdata_file"):
                for road in ("fetch", "request", "xhr"):
                    self.assertIn("%s_%s" % (road, kind), report)
            for method in ("GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"):
                self.assertIn("method_" + method, report)
                self.assertTrue(any(line.startswith("REQ %s /echo" % method) for line in prog.lines()), method)
            prog.wait_for_line(r"^BEACON text/plain beacon 内容$", timeout=1)
            self.assertFalse(any("/form-target" in line for line in prog.lines()), "a form with a file was sent")

    def test_window_menu_focus_navigation_and_confirm(self):
        d = self.display
        with self.demo("interact", TOVAREN_E2E_DIALOG_ANSWERS="1,0", TOVAREN_E2E_DIALOG_TIMEOUT_MS="3000") as prog:
            # The settings give the size of the content, below the title bar and the menu.
            prog.wait_for_line(r"^SEEN what=loaded&start_script=true&size=900x640$")
            # Navigation hook: the page and the frame that it refused stay put.
            prog.wait_for_line(r"^SEEN what=stayed&path=/interact.html$")
            # Two scripted answers, then a real GTK dialog that answers no after 3 s.
            prog.wait_for_line(r"^SEEN what=confirm&i=2&answer=false$")
            time.sleep(1.0)
            shot = d.screenshot(os.path.join(self.env["SCRATCH"], "confirm.png"))
            prog.wait_for_line(r"^SEEN what=confirm&i=1&answer=true$", timeout=1)
            prog.wait_for_line(r"^SEEN what=confirm&i=3&answer=false$", timeout=10)
            prog.wait_for_line(r"^SEEN what=ready$")
            confirms = [e for e in self.events("dialog") if e["kind"] == "confirm"]
            self.assertEqual([(e["text"], e["answer"], e["how"]) for e in confirms],
                             [("继续第1步吗？", True, "script"), ("继续第2步吗？", False, "script"),
                              ("继续第3步吗？", False, "timeout")])
            self.assertEqual(confirms[0]["buttons"], ["OK", "Cancel"])
            self.assertGreater(os.path.getsize(shot), 0)

            main = harness.wait_until(lambda: d.windows("^platform demo$"), what="the main window")[0]
            second = d.windows("^second window$")[0]

            # The title bar shows the window's background colour and no title.
            shot = d.screenshot(os.path.join(self.env["SCRATCH"], "window.png"))
            geometry = d.run("xdotool", "getwindowgeometry", "--shell", main)
            pos = dict(line.split("=") for line in geometry.split())
            self.assertEqual(pixel(shot, int(pos["X"]) + 300, int(pos["Y"]) + 20), BACKGROUND)

            # A real click on a target=_blank link is a new-window request: refused.
            d.focus(main)
            d.run("xdotool", "mousemove", "--window", main, "300", "150", "click", "1")
            harness.wait_until(lambda: any(e["url"] == "tovaren://app/blocked-new.html" for e in self.events("navigation")),
                               what="the new-window request")
            decisions = {e["url"]: e["allowed"] for e in self.events("navigation")}
            self.assertEqual(decisions["tovaren://app/interact.html"], True)
            self.assertEqual(decisions["tovaren://app/frame.html"], True)
            for url in ("blocked.html", "blocked-frame.html", "blocked-new.html"):
                self.assertIs(decisions["tovaren://app/" + url], False, url)
            self.assertEqual(len(d.windows("^platform demo$")), 1)

            # Focus: the handler hears it and relays a focus event into the page.
            d.focus(second)
            prog.wait_for_line(r"^EVENT main Unfocused$")
            d.focus(main)
            prog.wait_for_line(r"^SEEN what=focus&trusted=false")

            # The menu: every model item in the record, an own item by its shortcut.
            menu = self.events("menu")[-1]
            self.assertEqual([s["title"] for s in menu["submenus"]], ["衡枢", "编辑", "显示", "窗口", "更新"])
            self.assertEqual(menu["submenus"][3]["id"], "__tovaren_window_menu__")
            self.assertEqual([i.get("kind") for i in menu["submenus"][0]["items"]],
                             ["about", None, "services", None, "hide", "hide_others", "show_all", None, "quit"])
            d.key("ctrl+u", window_id=main)
            prog.wait_for_line(r"^MENU demo-check$")

            # Closing a window while its request is still under way: the late answer is dropped harmlessly.
            d.key("ctrl+w", window_id=second)
            prog.wait_for_line(r"^EVENT second Destroyed$")
            prog.wait_for_line(r"^DELAY answering i=99$", timeout=10)
            time.sleep(0.5)
            self.assertIsNone(prog.proc.poll())

            d.key("ctrl+q", window_id=main)
            self.assertEqual(prog.wait(timeout=20), 0)

    def test_worker_dialogs_links_and_window_calls(self):
        scratch = self.env["SCRATCH"]
        log = os.path.join(scratch, "opener.log")
        opener = os.path.join(scratch, "opener.sh")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$#" "$@" >> %s\n' % log)
        os.chmod(opener, stat.S_IRWXU)
        # The desktop's browser for https; nothing handles tel.
        harness.set_default_url_handler(self.env, opener, schemes=("https",))
        with self.demo("worker", TOVAREN_E2E_DIALOG_ANSWERS="1,0", TOVAREN_E2E_DIALOG_TIMEOUT_MS="300") as prog:
            self.assertEqual(prog.wait(timeout=60), 0)
            out = prog.lines()
        for line in ("MAIN_ASK false", "RUN_ON_MAIN main=1", "URL tovaren://app/worker.html", "SEEN what=eval",
                     "ASK1 true", "ASK2 false", "MESSAGE returned", "LINK1 true", "LINK2 false", "LINK3 false",
                     "NAVIGATE true", "URL tovaren://app/worker2.html", "MISSING_WINDOW none", "EXIT 0"):
            self.assertIn(line, out)
        # The URL reached the opener as one argument, untouched by any shell.
        # The launch returns before the handler runs: wait for what it wrote.
        harness.wait_until(lambda: os.path.exists(log), what="the opener")
        time.sleep(0.5)
        with open(log) as f:
            self.assertEqual(f.read().splitlines(), ["1", "https://example.com/a b?x=1&y=$(id)"])
        dialogs = self.events("dialog")
        self.assertEqual([(e["kind"], e["answer"], e["how"]) for e in dialogs],
                         [("ask", True, "script"), ("ask", False, "script"), ("message", False, "timeout")])
        self.assertEqual(dialogs[0]["buttons"], ["下载更新", "稍后"])
        self.assertEqual([(e["url"], e["ok"]) for e in self.events("link")],
                         [("https://example.com/a b?x=1&y=$(id)", True), ("-x", False),
                          ("tel:+861012345678", False)])

    def test_quit_releases_a_worker_waiting_on_a_question(self):
        with self.demo("quitdialog") as prog:
            self.assertEqual(prog.wait(timeout=30), 0)
            self.assertIn("ASK_AFTER_QUIT false", prog.lines())

    def test_local_storage_survives_a_restart_and_webkit_writes_only_under_the_app_directories(self):
        befores = []
        for _ in range(2):
            with self.demo("storage") as prog:
                befores.append(json.loads(prog.wait_for_line(r"^REPORT (.*)$").group(1))["before"])
                self.assertEqual(prog.wait(timeout=20), 0)
        self.assertEqual(befores, [None, "zh-Hant"])
        ident = "app.tovaren.platformdemo"
        self.assertTrue(os.path.isdir(os.path.join(self.env["XDG_DATA_HOME"], ident, "webkit", "localstorage")))
        self.assertEqual(sorted(os.listdir(self.env["XDG_DATA_HOME"])), [ident])
        self.assertNotIn("webkitgtk", os.listdir(self.env["XDG_CACHE_HOME"]))
        self.assertFalse(os.path.exists(os.path.join(self.env["HOME"], ".local")))

    def test_restart_runs_the_program_again_with_its_arguments(self):
        with self.demo("restart") as prog:
            self.assertEqual(prog.wait(timeout=40), 0)
            runs = [line for line in prog.lines() if line.startswith("RUN ")]
        self.assertEqual(len(runs), 2)
        self.assertTrue(runs[0].endswith("restarted=0") and runs[1].endswith("restarted=1"), runs)

    def test_a_failing_setup_hook_ends_with_101(self):
        with self.demo("setupfail") as prog:
            self.assertEqual(prog.wait(timeout=30), 101)
            self.assertIn("Failed to setup app: demo failure", prog.lines("stderr"))
        self.assertEqual(self.events("window"), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
