#!/usr/bin/env python3
"""zelq.exe under Wine with the stand-in runtime: start-up, the page functions
it exposes and how page calls are answered.

    startup_test.py ZELQ_EXE
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from support import program, runtime
from support.standin import Standin, event_record
from support.wine import stderr_lines

SOURCE_DIR = os.environ["ZELQ_SOURCE_DIR"]
ZELQ = None  # set from the command line
PORTAL = "http://127.0.0.1:8780/?zelqapp=1"
PORTAL_PAGE = "http://127.0.0.1:8780/?zelqapp=1&v=0.2.0&t=1"
FUNCTIONS = ["__zelq_vpn_connect", "__zelq_vpn_disconnect", "__zelq_update"]
ARITIES = [1, 0, 1]
CLIPBOARD_READ = 6


def wait_for(condition, timeout=20):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def launch(exe=None, env=None, args=()):
    """The program under test (or exe) started under the stand-in."""
    return program.Program(exe or ZELQ, env=env, args=args)


class StartUp(unittest.TestCase):
    def test_leftover_old_file_is_deleted_and_start_up_goes_on(self):
        with tempfile.TemporaryDirectory(dir=os.environ["ZELQ_BUILD_DIR"]) as d:
            exe = os.path.join(d, "zelq.exe")
            shutil.copy(ZELQ, exe)
            with open(exe + ".old", "wb") as f:
                f.write(b"previous build")
            with launch(exe) as p:
                nav = p.s.expect("navigate")
                # Kept until the start has shown a document with the page
                # functions (its hello), or a navigation failed.
                self.assertTrue(os.path.exists(exe + ".old"))
                p.s.message(nav["uri"], json_text='{"zelq":"hello"}')
                self.assertTrue(wait_for(lambda: not os.path.exists(exe + ".old")), "the old file stays")
                code, _, err = p.close()
            self.assertEqual(code, 0)
            self.assertEqual(stderr_lines(err), [])

    def test_start_without_old_file_goes_on_without_a_message(self):
        with launch() as p:
            p.s.expect("navigate")
            code, _, err = p.close()
        self.assertEqual(code, 0)
        self.assertEqual(stderr_lines(err), [])

    def test_start_address_carries_version_and_utc_seconds_whatever_the_time_zone(self):
        for tz in ["Pacific/Kiritimati", "America/Los_Angeles", "UTC"]:
            with self.subTest(tz=tz), launch(env={"TZ": tz}) as p:
                before = int(time.time())
                uri = p.s.expect("navigate")["uri"]
                after = int(time.time())
                m = re.fullmatch(re.escape(PORTAL) + r"&v=0\.2\.0&t=([1-9][0-9]*)", uri)
                self.assertIsNotNone(m, uri)
                # The program starts within the window; a little slack for Wine's start.
                self.assertGreaterEqual(int(m.group(1)), before - 30)
                self.assertLessEqual(int(m.group(1)), after)
                p.close()

    def test_all_three_functions_are_exposed_before_the_first_navigation(self):
        with launch() as p:
            nav = p.s.expect("navigate")
            first_nav = p.s.events.index(nav)
            added = [(i, e["script"]) for i, e in enumerate(p.s.events) if e.get("ev") == "addScript"]
            names = [re.search(r'\)\("([^"]+)"\);$', s).group(1) for _, s in added]
            self.assertEqual(names, FUNCTIONS)
            self.assertTrue(all(i < first_nav for i, _ in added))
            self.assertEqual(len(p.s.all("navigate")), 1)
            self.assertIn("chrome.webview.postMessage", added[0][1])
            p.close()

    def test_title_and_size_arrive_once_the_browser_is_ready(self):
        with launch(env={"ZELQ_STANDIN_HOLD": "controller"}) as p:
            p.s.expect("held", stage="controller")
            w = p.s.window()
            self.assertEqual(w["title"], "")
            self.assertNotEqual((w["clientWidth"], w["clientHeight"]), (1200, 820))
            p.s.proceed()
            p.s.expect("navigate")
            w = p.s.window()
            self.assertEqual(w["title"], "ZELQ")
            self.assertEqual((w["clientWidth"], w["clientHeight"]), (1200, 820))
            p.close()

    def test_without_any_runtime_the_program_exits_1_with_a_one_line_reason(self):
        runtime.unregister()
        try:
            s = Standin()
            try:
                s.launch(ZELQ)
                code, _, err = s.finish(timeout=60)
            finally:
                s.close()
        finally:
            runtime.register(STANDIN_DLL)
        self.assertEqual(code, 1)
        lines = stderr_lines(err)
        self.assertEqual(len(lines), 1, err)

    def test_the_start_up_line_reaches_standard_error_redirected_from_a_prompt(self):
        # A window program has no console: its one line is seen only where a
        # prompt sends its standard error, as the portal guide's playbook has
        # a user do (from an elevated Command Prompt, where the pipe makes
        # cmd wait for the program).
        runtime.unregister()
        try:
            with tempfile.TemporaryDirectory(dir=os.environ["ZELQ_BUILD_DIR"]) as d:
                exe = "Z:" + ZELQ.replace("/", "\\")
                to_file = os.path.join(d, "zelq-start.txt")
                # (The build folder's path has no spaces: nothing to quote.)
                ran = runtime.wine("cmd", "/c", exe, "2>", "Z:" + to_file.replace("/", "\\"), check=False)
                with open(to_file, encoding="utf-8", errors="replace") as f:
                    in_file = f.read()
                piped = runtime.wine("cmd", "/c", exe, "2>&1", "|", "more", check=False)
        finally:
            runtime.register(STANDIN_DLL)
        line = "no WebView2 runtime found (install the Microsoft Edge WebView2 Runtime)"
        self.assertEqual(stderr_lines(in_file), [line], ran.stderr)
        self.assertIn(line, piped.stdout.splitlines(), piped.stdout + piped.stderr)


BUSY = "0x800700AA"  # HRESULT_FROM_WIN32(ERROR_BUSY)


class PageFunctionList(unittest.TestCase):
    def test_the_programs_table_is_this_tests_list(self):
        # The table that the kit and the demo are checked against.
        listed = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "check-pages"), "--list"], capture_output=True,
                                text=True, check=True).stdout
        self.assertEqual([tuple(line.split("\t")) for line in listed.splitlines()],
                         [(n, str(a)) for n, a in zip(FUNCTIONS, ARITIES)])
        self.assertEqual(subprocess.run([os.path.join(SOURCE_DIR, "scripts", "check-pages")]).returncode, 0)


class BusyStart(unittest.TestCase):
    """A start while the browser of an ending instance still holds the profile
    folder: the stand-in fails the first creations the way the runtime is
    reported to (busy, or a creation that never completes). These prove the
    retry loop against those documented failures, not the runtime itself."""

    def start(self, fault):
        p = launch(env={"ZELQ_STANDIN_FAULT": fault})
        self.addCleanup(p.s.close)
        p.s.expect("hello")
        return p

    def test_start_survives_failures_that_a_later_try_cures(self):
        for name, fault, failures in [
            ("busy controller twice", "controller:2:" + BUSY, 2),
            ("busy environment three times", "environment:3:" + BUSY, 3),
            ("a controller that never comes", "controller:1:never", 1),
            ("an environment that never comes", "environment:1:never", 1),
            # The browser of a build with other options still runs on the
            # folder (a hand-over's old build, ending).
            ("profile in use with other options twice", "controller:2:0x8007139F", 2),
        ]:
            with self.subTest(name):
                p = self.start(fault)
                p.s.expect("navigate")
                self.assertEqual(len(p.s.all("fault")), failures)
                # Each try asks for a fresh environment, for the one window.
                self.assertEqual(len(p.s.all("hello")), failures + 1)
                self.assertEqual(len({e["parent"] for e in p.s.all("createController")}), 1)
                code, _, err = p.close()
                self.assertEqual(code, 0)
                self.assertEqual(stderr_lines(err), [])

    def test_past_the_limit_start_ends_with_exit_1_and_the_last_failure_in_one_line(self):
        for name, fault, context in [
            ("always busy", "controller:1000:" + BUSY, "create browser: "),
            ("an environment that never comes", "environment:1000:never", "create browser environment: "),
        ]:
            with self.subTest(name):
                p = self.start(fault)
                code, _, err = p.s.finish(timeout=60)
                self.assertEqual(code, 1)
                lines = stderr_lines(err)
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith(context), lines[0])
                self.assertGreater(len(p.s.all("fault")), 1)
                self.assertEqual(p.s.all("navigate"), [])

    def test_failures_that_a_later_try_cannot_cure_are_tried_once(self):
        for name, fault in [
            ("parent window gone (E_ABORT)", "controller:1000:0x80004004"),
            ("environment refused", "environment:1000:0x80070005"),
        ]:
            with self.subTest(name):
                p = self.start(fault)
                code, _, err = p.s.finish()
                self.assertEqual(code, 1)
                self.assertEqual(len(stderr_lines(err)), 1, err)
                self.assertEqual(len(p.s.all("fault")), 1)
                self.assertEqual(len(p.s.all("hello")), 1)

    def test_closing_the_window_during_the_tries_ends_the_program(self):
        p = self.start("controller:1000:" + BUSY)
        p.s.expect("fault", attempt=2)
        reply = p.s.close_window()
        code, _, err = p.s.finish()
        self.assertEqual(code, 1)
        self.assertEqual(stderr_lines(err), ["window closed before the browser was ready"])
        # No try starts once the close has been taken (at most one was
        # already on its way when it came).
        after = p.s.events[p.s.events.index(reply) + 1:]
        self.assertLessEqual(len([e for e in after if e.get("ev") == "hello"]), 1)
        self.assertEqual(p.s.all("navigate"), [])


class PageCalls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.p = launch()
        cls.p.s.expect("navigate")

    @classmethod
    def tearDownClass(cls):
        code, _, _ = cls.p.close()
        assert code == 0, code

    def test_a_fitting_call_from_the_portal_answers_started_and_its_work_reports(self):
        self.assertEqual(self.p.call(PORTAL_PAGE, "__zelq_vpn_disconnect", id="a.1"), (True, "started"))
        self.p.s.wait_until(lambda _: any(e.get("op") == "disconnect" for e in self.p.events()),
                            what="the disconnect's event")

    def test_connect_with_null_is_a_blank_configuration_and_update_reaches_its_work(self):
        self.assertEqual(self.p.call(PORTAL_PAGE, "__zelq_vpn_connect", None, id="n.1"), (True, "started"))
        self.p.s.wait_until(lambda _: any(e.get("op") == "connect" for e in self.p.events()), what="the connect's event")
        self.assertIn({"error": "empty config", "op": "connect", "status": "error"}, self.p.events())
        self.assertEqual(self.p.call(PORTAL_PAGE, "__zelq_update", "", id="n.2"), (True, "started"))
        self.p.s.wait_until(lambda _: any(e.get("op") == "update" for e in self.p.events()), what="the update's event")
        update = [e for e in self.p.events() if e.get("op") == "update"]
        self.assertEqual([(e["status"], bool(e.get("error"))) for e in update], [("error", True)])

    def test_calls_that_do_not_fit_are_rejected_with_plain_strings(self):
        cases = [
            ("__zelq_vpn_connect", [], "function arguments mismatch"),
            ("__zelq_update", ["a", "b"], "function arguments mismatch"),
            ("__zelq_vpn_disconnect", [None], "function arguments mismatch"),
            ("__zelq_vpn_connect", [5], "json: cannot unmarshal number into string"),
        ]
        for n, (name, args, why) in enumerate(cases):
            with self.subTest(name=name, args=args):
                self.assertEqual(self.p.call(PORTAL_PAGE, name, *args, id="b.%d" % n), (False, why))

    def test_calls_from_another_origin_are_refused_and_start_no_work(self):
        before = len(self.p.events())
        try:
            for n, source in enumerate(["http://localhost:8780/?zelqapp=1", "http://127.0.0.1:8781/?zelqapp=1",
                                        "https://127.0.0.1:8780/?zelqapp=1", "about:blank"]):
                with self.subTest(source=source):
                    # The refusal goes to the calling document, the current one.
                    self.p.s.page_navigation(source)
                    self.assertEqual(self.p.call(source, "__zelq_vpn_disconnect", id="c.%d" % n),
                                     (False, "origin not allowed"))
            # A disconnect that ran would report; give it time to.
            time.sleep(2)
        finally:
            self.p.s.page_navigation(PORTAL_PAGE)
        self.assertEqual(self.p.events()[before:], [])

    def test_clipboard_read_is_granted_to_the_portal_only(self):
        self.assertEqual(self.p.s.permission(CLIPBOARD_READ, "http://127.0.0.1:8780"), 1)
        self.assertEqual(self.p.s.permission(CLIPBOARD_READ, "http://127.0.0.1:8780/"), 1)
        self.assertEqual(self.p.s.permission(CLIPBOARD_READ, "http://localhost:8780"), 0)
        self.assertEqual(self.p.s.permission(CLIPBOARD_READ, "https://elsewhere.example"), 0)


class TunnelThroughThePage(unittest.TestCase):
    """Connect and disconnect from the portal page down to the client: the
    program's own test package, the real installer, the fake client's log."""

    def test_connect_and_disconnect_answer_started_and_report_their_exact_records(self):
        tmp = tempfile.mkdtemp(prefix="zelq-page-tunnel-")
        log = os.path.join(tmp, "calls.log")
        config = "\n[Interface]\nPrivateKey = k\u00e9y\n\n"
        p = launch(env={"ZELQ_FAKE_AWG_LOG": "Z:" + log.replace("/", "\\")})
        try:
            p.s.expect("navigate")
            self.assertEqual(p.call(PORTAL_PAGE, "__zelq_vpn_connect", config, id="k.1"), (True, "started"))
            p.s.wait_until(lambda _: any(e.get("op") == "connect" for e in p.events()), what="the connect's event",
                           timeout=120)
            scripts = [e["script"] for e in p.s.all("executeScript") if event_record(e["script"])]
            self.assertEqual(scripts, ['if (window.location.origin === "http://127.0.0.1:8780") { '
                                       'window.__zelq_vpn_event && window.__zelq_vpn_event({"op":"connect","status":"ok"}) }'])

            self.assertEqual(p.call(PORTAL_PAGE, "__zelq_vpn_disconnect", id="k.2"), (True, "started"))
            p.s.wait_until(lambda _: any(e.get("op") == "disconnect" for e in p.events()), what="the disconnect's event")
            self.assertEqual(p.events(), [{"op": "connect", "status": "ok"}, {"op": "disconnect", "status": "ok"}])
        finally:
            code, _, _ = p.close()
        self.assertEqual(code, 0)

        # The client saw: remove the old tunnel, install from the stored file, then remove on disconnect.
        with open(log, encoding="utf-8") as f:
            calls = [line.rstrip("\n").split("\t")[3:] for line in f if line.strip()]
        self.assertEqual([c[0] for c in calls], ["/uninstalltunnelservice", "/installtunnelservice", "/uninstalltunnelservice"])
        self.assertEqual(calls[0][1:], ["zelq"])
        conf = calls[1][1]
        self.assertTrue(conf.endswith("\\ZELQ\\zelq.conf"), conf)
        prefix = os.path.join(os.environ["ZELQ_WINE_DIR"], "prefix")
        unix = subprocess.run([os.path.join(SOURCE_DIR, "tests", "wine", "run"), os.environ["ZELQ_WINE_DIR"],
                               "winepath", "-u", conf], capture_output=True, text=True).stdout.strip()
        self.assertTrue(unix.startswith("/"), (unix, prefix))
        with open(unix, "rb") as f:
            self.assertEqual(f.read(), config.encode("utf-8"))
        shutil.rmtree(tmp, ignore_errors=True)


BROWSER_EXITED, RENDERER_EXITED, RENDERER_UNRESPONSIVE = 0, 1, 2


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class FailingBrowser(unittest.TestCase):
    """A page that hangs, and a browser that keeps ending, under a running
    program."""

    def test_a_page_that_hangs_for_half_a_minute_then_answers_is_still_served(self):
        p = launch()
        try:
            s = p.s
            s.expect("navigate")
            # The stand-in reports "unresponsive" every 3 s while the page
            # hangs, as the runtime does every few seconds.
            s.call("hang", intervalMs=3000)
            s.wait_until(lambda _: len(s.all("processFailed", kind=RENDERER_UNRESPONSIVE)) >= 10, timeout=120,
                         what="10 unresponsive reports")
            # The host asks the document for an answer, once while it hangs,
            # and leaves it alone otherwise.
            probes = [e for e in s.all("executeScript") if e["script"] == "0"]
            self.assertEqual(len(probes), 1)
            self.assertEqual(s.all("reload"), [])
            s.script_result(probes[0]["call"], "0")
            self.assertEqual(s.expect("hangEnded")["by"], "scriptResult")
            # Still serving: the call is answered, and the hang was one
            # incident (two renderer failures more are still reloaded).
            self.assertEqual(p.call(PORTAL_PAGE, "__zelq_vpn_disconnect", id="h.1"), (True, "started"))
            for _ in range(2):
                s.call("processFailed", kind=RENDERER_EXITED)
                s.expect("reload")
            self.assertEqual(len(s.all("hello")), 1)
        finally:
            code, _, err = p.close()
        self.assertEqual(code, 0)
        self.assertEqual(stderr_lines(err), [])

    def test_a_browser_that_keeps_ending_during_a_connect_ends_the_program_once_the_tunnel_is_whole(self):
        tmp = tempfile.mkdtemp(prefix="zelq-ending-browser-")
        self.addCleanup(shutil.rmtree, tmp, True)
        log, begun, store = (os.path.join(tmp, n) for n in ("calls.log", "begun.log", "store"))
        os.mkdir(store)
        rules = os.path.join(tmp, "rules.json")
        with open(rules, "w") as f:
            # Removing the old tunnel takes a while: the browser ends during it.
            json.dump({"/uninstalltunnelservice": {"sleepMs": 4000}}, f)
        config = "[Interface]\nPrivateKey = whole\n"
        p = launch(env={"ZELQ_FAKE_AWG_LOG": windows_path(log), "ZELQ_FAKE_AWG_BEGUN": windows_path(begun),
                        "ZELQ_FAKE_AWG_STORE": windows_path(store), "ZELQ_FAKE_AWG_RULES": windows_path(rules)})
        try:
            s = p.s
            s.expect("navigate")
            self.assertEqual(p.call(PORTAL_PAGE, "__zelq_vpn_connect", config, id="w.1"), (True, "started"))
            s.wait_until(lambda _: "/uninstalltunnelservice" in read_text(begun), timeout=120,
                         what="the connect removing the old tunnel")
            for _ in range(3):
                s.call("processFailed", kind=BROWSER_EXITED)
                s.expect("navigate")
            s.call("processFailed", kind=BROWSER_EXITED)
            code, _, err = s.finish(timeout=120)
        finally:
            s.close()
        self.assertEqual(code, 1)
        self.assertEqual(stderr_lines(err), ["browser process ended 4 times within 60 s"])
        # The client's state once the program has ended: the old tunnel
        # removed and the new one installed from the whole configuration.
        with open(log, encoding="utf-8") as f:
            calls = [line.rstrip("\n").split("\t")[3:] for line in f if line.strip()]
        self.assertEqual([c[0] for c in calls], ["/uninstalltunnelservice", "/installtunnelservice"])
        with open(os.path.join(store, "zelq.conf"), "rb") as f:
            self.assertEqual(f.read(), config.encode())
        # Its event was dropped with the window.
        self.assertEqual([e for e in p.events() if e.get("op") == "connect"], [])


if __name__ == "__main__":
    ZELQ = sys.argv.pop(1)
    STANDIN_DLL = sys.argv.pop(1)
    unittest.main(verbosity=2)
