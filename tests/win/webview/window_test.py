#!/usr/bin/env python3
"""The window and the browser view that the web view host makes, seen through
the stand-in runtime registered per machine in the test prefix."""
import os
import re
import shutil
import unittest

from support import runtime
from support.standin import Standin

PROBE = os.environ["ZELQ_PROBE"]
PORTAL = "https://portal.zelq.test"
START = PORTAL + "/app?zelqapp=1"

CLIPBOARD_READ, CAMERA, GEOLOCATION = 6, 2, 3
DEFAULT, ALLOW = 0, 1


class Probe(Standin):
    def start(self, *args, env=None):
        self.launch(PROBE, "--allow", PORTAL, *args, env=env)
        self.hello = self.expect("hello")
        return self

    def ready(self):
        """Waits until the host has set the browser up and navigated."""
        return self.expect("navigate")

    def evaluated(self, script):
        return self.expect("executeScript", script=script)


class WindowTest(unittest.TestCase):
    def probe(self, *args, env=None):
        p = Probe()
        self.addCleanup(p.close)
        return p.start(*args, env=env)

    def test_new_window_is_an_untitled_640x480_overlapped_window_shown_and_focused(self):
        p = self.probe("--navigate", START)
        p.ready()
        w = p.window()
        self.assertEqual(w["class"], "webview")
        self.assertEqual(w["title"], "")
        self.assertEqual((w["width"], w["height"]), (640, 480))
        self.assertTrue(w["overlapped"] and w["topLevel"] and not w["child"])
        self.assertTrue(w["visible"])
        self.assertTrue(w["focused"])
        self.assertFalse(w["classIcon"] or w["classCursor"] or w["classBrush"])

    def test_browser_gets_context_menus_and_dev_tools_off_and_no_other_setting(self):
        p = self.probe("--navigate", START)
        p.ready()
        settings = {e["name"]: e["value"] for e in p.all("setting")}
        self.assertEqual(settings, {"AreDefaultContextMenusEnabled": False, "AreDevToolsEnabled": False})

    def test_profile_folder_is_the_program_file_name_in_roaming_app_data(self):
        p = self.probe()
        self.assertRegex(p.hello["userDataFolder"], r"(?i)^C:\\users\\[^\\]+\\AppData\\Roaming\\webview_probe\.exe$")

    def test_profile_folder_is_not_where_the_app_data_variable_points(self):
        elsewhere = r"C:\zelq-tests\app-data-elsewhere"
        shutil.rmtree(runtime.host_path(elsewhere), ignore_errors=True)
        p = self.probe(env={"AppData": elsewhere, "APPDATA": elsewhere})
        self.assertRegex(p.hello["userDataFolder"], r"(?i)^C:\\users\\[^\\]+\\AppData\\Roaming\\webview_probe\.exe$")
        self.assertFalse(os.path.exists(runtime.host_path(elsewhere)))

    def test_a_roaming_folder_outside_the_profile_folder_ends_start_with_one_line_naming_it(self):
        # The user's known-folder store, in the user's own hive, moved out of
        # the profile folder (as a folder redirected to a share would be).
        elsewhere = r"C:\zelq-tests\roaming-elsewhere"
        shutil.rmtree(runtime.host_path(elsewhere), ignore_errors=True)
        folders = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
        was = re.search(r"AppData\s+(REG_\w+)\s+(.*)", runtime.wine("reg", "query", folders, "/v", "AppData").stdout)
        self.assertIsNotNone(was)
        runtime.wine("reg", "add", folders, "/v", "AppData", "/t", "REG_EXPAND_SZ", "/d", elsewhere, "/f")
        self.addCleanup(runtime.wine, "reg", "add", folders, "/v", "AppData", "/t", was.group(1), "/d",
                        was.group(2).strip(), "/f")
        p = Probe()
        self.addCleanup(p.close)
        p.launch(PROBE)
        code, _, err = p.finish()
        self.assertEqual(code, 1)
        self.assertEqual(p.all("hello"), [])
        lines = [l for l in err.splitlines() if l.strip()]
        self.assertEqual(len(lines), 1, err)
        self.assertRegex(lines[0], r"(?i)^browser profile folder: the roaming folder C:\\zelq-tests\\roaming-elsewhere "
                                   r"lies outside the user's profile folder C:\\users\\[^\\]+, ")
        self.assertFalse(os.path.exists(runtime.host_path(elsewhere)))

    def test_profile_folder_that_cannot_be_made_fails_start_with_one_line(self):
        # A file where the profile folder should be (for a program of its own name).
        app_data = self.probe().hello["userDataFolder"].rsplit("\\", 1)[0]
        blocked = app_data + "\\profile-blocked.exe"
        with open(runtime.host_path(blocked), "w") as f:
            f.write("not a folder")
        self.addCleanup(os.remove, runtime.host_path(blocked))
        exe = runtime.host_path(r"C:\zelq-tests\profile-blocked.exe")
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        shutil.copyfile(PROBE, exe)
        p = Probe()
        self.addCleanup(p.close)
        p.launch(exe)
        code, out, err = p.finish()
        self.assertEqual(code, 1)
        self.assertEqual(p.all("hello"), [])
        lines = [l for l in err.splitlines() if l.startswith("browser profile folder: mkdir ")]
        self.assertEqual(len(lines), 1, err)
        self.assertTrue(lines[0].lower().startswith("browser profile folder: mkdir %s: " % blocked.lower()), lines[0])

    def test_document_script_is_added_before_the_first_navigation(self):
        p = self.probe("--script", "window.x = 1", "--navigate", START)
        p.expect("addScript", script="window.x = 1")
        p.expect("navigate", uri=START)

    def test_title_and_client_size_apply_and_the_window_keeps_its_position(self):
        p = self.probe("--navigate", START)
        p.ready()
        p.move_window(40, 30)
        before = p.window()
        p.message(START, "size 1200 820")
        p.evaluated("sized")
        p.message(START, "title ZELQ")
        p.evaluated("titled")
        w = p.window()
        self.assertEqual((w["clientWidth"], w["clientHeight"]), (1200, 820))
        self.assertEqual((w["x"], w["y"]), (before["x"], before["y"]))
        self.assertEqual(w["title"], "ZELQ")
        self.assertTrue(p.all("bounds", left=0, top=0, right=1200, bottom=820))

    def test_browser_bounds_follow_the_client_area_when_the_window_is_resized(self):
        p = self.probe("--size", "1200", "820", "--navigate", START)
        p.ready()
        for width, height in [(900, 700), (1500, 1000), (300, 200)]:
            w = p.resize_window(width, height)
            b = p.all("bounds")[-1]
            self.assertEqual((b["left"], b["top"], b["right"], b["bottom"]),
                             (0, 0, w["clientWidth"], w["clientHeight"]), (width, height))

    def test_moving_the_window_tells_the_browser(self):
        p = self.probe("--navigate", START)
        p.ready()
        p.move_window(120, 90)
        p.expect("parentMoved")

    def test_frame_click_and_reactivation_leave_keyboard_focus_on_the_frame_not_the_page(self):
        p = self.probe("--navigate", START)
        p.ready()
        self.assertTrue(p.call("focusPage")["pageFocused"])
        w = p.call("clickFrame")
        self.assertTrue(w["focused"] and not w["pageFocused"], w)
        self.assertTrue(p.call("focusPage")["pageFocused"])
        w = p.call("reactivate")
        self.assertTrue(w["wasDeactivated"] and w["active"], w)
        self.assertTrue(w["focused"] and not w["pageFocused"], w)
        self.assertEqual(p.all("moveFocus"), [])

    def test_keyboard_messages_pass_through_dialog_style_handling_first(self):
        p = self.probe("--navigate", START)
        p.ready()
        p.call("focusPage")
        VK_TAB, VK_A = 0x09, 0x41
        p.send("key", vk=VK_A)
        p.expect("pageInput", message="WM_GETDLGCODE", key=VK_A)
        p.expect("pageInput", message="WM_KEYDOWN", key=VK_A)
        # Tab is dialog navigation: asked about, then taken by the loop.
        p.send("key", vk=VK_TAB)
        p.send("key", vk=VK_A)
        p.expect("pageInput", message="WM_GETDLGCODE", key=VK_TAB)
        p.expect("pageInput", message="WM_KEYDOWN", key=VK_A)
        self.assertEqual(p.all("pageInput", message="WM_KEYDOWN", key=VK_TAB), [])

    def test_clipboard_read_is_granted_only_to_the_allowed_origin_other_permissions_stay_default(self):
        p = self.probe("--navigate", START)
        p.ready()
        cases = [
            ("clipboard from the portal", CLIPBOARD_READ, PORTAL, ALLOW),
            ("clipboard from the portal with a path", CLIPBOARD_READ, PORTAL + "/app", ALLOW),
            ("clipboard from another origin", CLIPBOARD_READ, "https://evil.test", DEFAULT),
            ("clipboard from a look-alike host", CLIPBOARD_READ, PORTAL + ".evil.test", DEFAULT),
            ("camera from the portal", CAMERA, PORTAL, DEFAULT),
            ("location from the portal", GEOLOCATION, PORTAL, DEFAULT),
            ("a kind newer than we know", 99, PORTAL, DEFAULT),
        ]
        for name, kind, uri, want in cases:
            with self.subTest(name):
                self.assertEqual(p.permission(kind, uri), want)

    def test_page_messages_reach_the_handler_with_their_source(self):
        p = self.probe("--navigate", START)
        p.ready()
        p.message("https://other.test/page?q=1", "echo")
        p.evaluated('echo https://other.test/page?q=1 "echo"')

    def test_tasks_dispatched_from_several_threads_run_on_the_main_thread_in_order(self):
        p = self.probe("--navigate", START)
        p.ready()
        threads, count = 4, 50
        p.message(START, "dispatch %d %d" % (threads, count))
        p.wait_until(lambda ev: sum(1 for e in ev if e.get("script", "").startswith("seq ")) == threads * count,
                     what="all dispatched tasks")
        seen = {t: [] for t in range(threads)}
        for e in p.all("executeScript"):
            if e["script"].startswith("seq "):
                _, t, i, on_main = e["script"].split()
                self.assertEqual(on_main, "1", e)
                seen[int(t)].append(int(i))
        for t in range(threads):
            self.assertEqual(seen[t], list(range(count)), "thread %d" % t)

    def test_a_task_queued_by_a_task_runs_after_the_ones_already_queued(self):
        p = self.probe("--navigate", START)
        p.ready()
        p.message(START, "nested")
        p.evaluated("nested A")
        p.evaluated("nested B")
        p.evaluated("nested C")

    def test_tasks_queued_during_a_move_or_size_loop_run_when_it_ends(self):
        # Modal loops drop the wake-up message; the queue must not stall.
        p = self.probe("--navigate", START)
        p.ready()
        p.call("sizeMoveLoop")
        p.message(START, "nested")
        self.assertEqual(p.all("executeScript", script="nested A"), [])
        p.call("endSizeMoveLoop")
        p.expect("sizeMoveLoopEnded")
        p.evaluated("nested A")
        p.evaluated("nested B")
        p.evaluated("nested C")

    def test_closing_the_window_ends_the_loop_and_closes_the_browser(self):
        p = self.probe("--navigate", START)
        p.ready()
        p.close_window()
        p.expect("closed")
        code, out, err = p.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("closed", out)

    def test_window_closed_before_the_browser_is_ready_fails_start_cleanly(self):
        p = self.probe("--navigate", START, env={"ZELQ_STANDIN_HOLD": "controller"})
        p.expect("held", stage="controller")
        p.close_window()
        code, out, err = p.finish()
        self.assertEqual(code, 1)
        self.assertIn("window closed before the browser was ready", err)
        self.assertEqual(p.all("navigate"), [])

    def test_main_thread_in_a_multi_threaded_apartment_warns_and_fails_start_with_one_line(self):
        p = Probe()
        self.addCleanup(p.close)
        p.launch(PROBE, "--apartment", "mta")
        code, out, err = p.finish()
        self.assertEqual(code, 1)
        warnings = [l for l in err.splitlines() if l.startswith("warning: join single-threaded apartment: ")]
        self.assertEqual(len(warnings), 1, err)
        errs = [l for l in err.splitlines() if l.startswith("start WebView2 from ")]
        self.assertEqual(len(errs), 1, err)
        self.assertIn(r"\EmbeddedBrowserWebView.dll: ", errs[0])

    def test_main_thread_that_joined_no_apartment_joins_a_single_threaded_one_and_starts(self):
        # The stand-in refuses, as the runtime does, a thread outside one.
        p = self.probe("--navigate", START)
        p.ready()
        p.close_window()
        code, out, err = p.finish()
        self.assertEqual(code, 0, err)
        self.assertNotIn("warning:", err)

    def test_browser_that_cannot_be_created_fails_start_with_the_reason(self):
        for stage, context in [("environment", "create browser environment: "), ("controller", "create browser: ")]:
            with self.subTest(stage):
                p = self.probe(env={"ZELQ_STANDIN_FAIL": stage})
                code, out, err = p.finish()
                self.assertEqual(code, 1)
                self.assertIn(context, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
