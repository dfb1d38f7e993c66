#!/usr/bin/env python3
"""The bridge's background side under Wine: the real window host and bridge in
a test host program (bridge_host.exe) whose page functions start observable
tasks, driven through the stand-in runtime.

    bridge_test.py BRIDGE_HOST_EXE
"""
import json
import sys
import unittest

from support.program import Program
from support.standin import event_record, runs_in, settle_args
from support.wine import stderr_lines

HOST = None
PAGE = "http://127.0.0.1:8790/page"
FOREIGN = "http://localhost:8790/elsewhere"  # another host: another origin


class HostTest(unittest.TestCase):
    """The test host on its page, closed with exit status 0 at the end."""

    def setUp(self):
        self.p = Program(HOST, args=[PAGE])
        self.p.s.expect("navigate", uri=PAGE)

    def tearDown(self):
        code, _, _ = self.p.close()
        self.assertEqual(code, 0)


class BackgroundTasks(HostTest):
    def test_events_from_several_threads_reach_the_page_in_emission_order(self):
        threads, count = 4, 250
        self.assertEqual(self.p.call(PAGE, "__test_emit", "%d %d" % (threads, count), id="e.1"), (True, "started"))
        self.p.s.wait_until(lambda _: len(self.p.events()) == threads * count, timeout=120,
                            what="%d events" % (threads * count))
        per_thread = {}
        for e in self.p.events():
            per_thread.setdefault(e["op"], []).append(int(e["status"]))
        self.assertEqual(sorted(per_thread), ["t%d" % t for t in range(threads)])
        for op, seen in per_thread.items():
            self.assertEqual(seen, list(range(count)), op)

    def test_two_quick_calls_start_two_tasks_that_run_at_once(self):
        # Each task waits for the other one to start: only two tasks running
        # side by side report "together".
        self.p.post(PAGE, "__test_task", id="q.1")
        self.p.post(PAGE, "__test_task", id="q.2")
        self.assertEqual(self.p.reply("q.1"), (True, "started"))
        self.assertEqual(self.p.reply("q.2"), (True, "started"))
        self.p.s.wait_until(lambda _: len(self.p.events()) == 2, what="both tasks' events")
        self.assertEqual(self.p.events(), [{"op": "task", "status": "together"}] * 2)


class ForeignDocuments(HostTest):
    """Events and replies are evaluated in whatever top-level document is
    current: they must reach only documents of the origin they are for."""

    def scripts(self):
        return self.p.s.all("executeScript")

    def wait_event(self, status):
        self.p.s.wait_until(lambda _: any(e.get("status") == status for e in self.p.events()),
                            what="event " + status)
        return next(e for e in self.scripts() if (event_record(e["script"]) or {}).get("status") == status)

    def test_a_foreign_document_gets_no_event_or_reply_and_the_portal_gets_them_again_after_navigating_back(self):
        s = self.p.s
        self.assertEqual(self.p.call(PAGE, "__test_once", "before", id="f.1"), (True, "started"))
        self.assertEqual(self.wait_event("before")["document"], PAGE)
        self.assertEqual(self.p.call(PAGE, "__test_hold", id="f.2"), (True, "started"))

        # A navigation away has started: the browser still names the portal's
        # document as the current one, so the host's own check lets the
        # portal's event and reply through, but they run in the foreign
        # document being loaded, whose own check stops them there.
        s.page_navigation(FOREIGN, stage="started")
        self.assertEqual(self.p.call(PAGE, "__test_once", "leaving", id="f.3"), (True, "started"))
        leaving = self.wait_event("leaving")
        self.assertEqual(leaving["document"], FOREIGN)
        self.assertFalse(runs_in(leaving["script"], FOREIGN))
        self.assertTrue(runs_in(leaving["script"], PAGE))

        # The foreign document has replaced it.
        self.assertEqual(s.page_navigation(stage="committed")["source"], FOREIGN)
        foreign_from = len(self.scripts())
        # Work of the portal's that reports now: a task's event and a call's
        # reply (the release answers once the held task's event is queued).
        self.p.post(PAGE, "__test_release", id="f.4")
        # The foreign document's own call is refused, and the refusal, queued
        # after all of the above, reaches it.
        self.assertEqual(self.p.call(FOREIGN, "__test_once", "foreign", id="f.5"), (False, "origin not allowed"))
        in_foreign = self.scripts()[foreign_from:]
        self.assertEqual([(settle_args(e["script"]), e["document"]) for e in in_foreign],
                         [(("f.5", False, "origin not allowed"), FOREIGN)])
        # Of everything that landed in the foreign document, only its own
        # refusal does anything there.
        acting = [settle_args(e["script"]) or event_record(e["script"]) for e in self.scripts()
                  if e["document"] == FOREIGN and runs_in(e["script"], FOREIGN)]
        self.assertEqual(acting, [("f.5", False, "origin not allowed")])
        self.assertNotIn({"op": "held", "status": "released"}, self.p.events())

        # Back on the portal, events and replies arrive again.
        s.page_navigation(PAGE, stage="committed")
        self.assertEqual(self.p.call(PAGE, "__test_once", "after", id="f.6"), (True, "started"))
        self.assertEqual(self.wait_event("after")["document"], PAGE)
        self.assertTrue(all(e["document"] == PAGE for e in self.scripts()[foreign_from + 1:]))
        self.assertEqual([e["status"] for e in self.p.events()], ["before", "leaving", "after"])


def call_text(id, name, *args, pad=0):
    """A call's message as the page-side bridge posts it, with `pad` spaces
    before its closing brace."""
    return json.dumps({"id": id, "name": name, "args": list(args)})[:-1] + " " * pad + "}"


class LargeMessages(HostTest):
    """Any document can post any message: one that no call needs is dropped,
    or refused after a read of its call id alone, and the program goes on
    answering the portal's calls."""

    def test_oversized_and_deep_messages_leave_the_portal_calls_answered(self):
        limit = 65536
        array = "[" + ",".join(["0"] * 10_000_000) + "]"  # 20 MB
        deep = lambda id, depth: '{"id":"%s","name":"__test_once","args":[%s%s]}' % (id, "[" * depth, "]" * depth)
        at_limit = call_text("l.0", "__test_once", "fits")
        at_limit = call_text("l.0", "__test_once", "fits", pad=limit - len(at_limit))
        # name, source document, message, its call id, the reply it gets (None: dropped)
        rows = [
            ("a call at the size limit", PAGE, at_limit, "l.0", (True, "started")),
            ("a call one byte over the size limit", PAGE, call_text("l.1", "__test_once", "x", pad=limit), "l.1", None),
            ("a 20 MB array", PAGE, array, None, None),
            ("a 20 MB call", PAGE, call_text("l.2", "__test_once", "x" * 20_000_000), "l.2", None),
            ("nesting within the size limit", PAGE, deep("l.3", 30_000), "l.3", (False, "malformed call")),
            ("nesting over the size limit", PAGE, deep("l.4", 1_000_000), "l.4", None),
            ("a foreign call over the size limit", FOREIGN, call_text("l.5", "__test_once", "x" * 100_000), "l.5", None),
            ("a foreign 20 MB array", FOREIGN, array, None, None),
            ("foreign nesting within the size limit", FOREIGN, deep("l.6", 30_000), "l.6",
             (False, "origin not allowed")),
            # Under the cap in UTF-16 units as the browser hands it over, over
            # it in UTF-8 bytes once converted.
            ("a call of two-byte letters over the size limit", PAGE,
             '{"id":"l.8","name":"__test_once","args":["%s"]}' % ("\u00e9" * 40_000), "l.8", None),
            ("a foreign call with a long text", FOREIGN, call_text("l.7", "__test_once", "x" * 60_000), "l.7",
             (False, "origin not allowed")),
        ]
        for n, (name, source, text, id, want) in enumerate(rows):
            with self.subTest(name):
                s = self.p.s
                # A reply reaches only a document of the origin that asked.
                if source != PAGE:
                    s.page_navigation(source, stage="committed")
                s.send("message", source=source, json=text)
                if want is not None:
                    self.assertEqual(self.p.reply(id, timeout=60), want)
                if source != PAGE:
                    s.page_navigation(PAGE, stage="committed")
                # Replies are queued in order: once this one is in, any reply
                # to the message before it would be too.
                self.assertEqual(self.p.call(PAGE, "__test_once", "after %d" % n, id="after.%d" % n, timeout=60),
                                 (True, "started"))
                settled = [settle_args(e["script"]) for e in s.all("executeScript")]
                if id is not None and want is None:
                    self.assertNotIn(id, [a[0] for a in settled if a], name)


BROWSER_EXITED, RENDERER_EXITED, RENDERER_UNRESPONSIVE, GPU_EXITED = 0, 1, 2, 6


class ProcessFailures(unittest.TestCase):
    """A browser or renderer process that ends or hangs under the running
    program: the page comes back, tasks go on, and a failure that keeps
    coming ends the program."""

    def setUp(self, hang_reload_ms=None):
        self.p = Program(HOST, args=[PAGE] + ([str(hang_reload_ms)] if hang_reload_ms else []))
        self.addCleanup(self.p.s.close)
        self.p.s.expect("navigate", uri=PAGE)

    def fail_process(self, kind):
        self.p.s.call("processFailed", kind=kind)

    def test_a_failed_renderer_is_reloaded_and_other_processes_are_left_to_the_runtime(self):
        s = self.p.s
        self.fail_process(RENDERER_EXITED)
        s.expect("reload")
        # Other processes the runtime brings back by itself.
        self.fail_process(GPU_EXITED)
        self.assertEqual(self.p.call(PAGE, "__test_once", "after", id="r.1"), (True, "started"))
        self.assertEqual(len(s.all("reload")), 1)
        self.assertEqual(len(s.all("hello")), 1)
        code, _, _ = self.p.close()
        self.assertEqual(code, 0)

    def test_a_hung_renderer_is_asked_once_and_left_alone_until_it_answers(self):
        s = self.p.s
        for n in range(6):
            self.fail_process(RENDERER_UNRESPONSIVE)
        probes = [e for e in s.all("executeScript") if e["script"] == "0"]
        self.assertEqual(len(probes), 1)
        # A message from the document ends the hang too: the next report is a
        # new hang, and the probe still pending is the one asked again.
        self.assertEqual(self.p.call(PAGE, "__test_once", "answered", id="h.1"), (True, "started"))
        self.fail_process(RENDERER_UNRESPONSIVE)
        s.script_result(probes[0]["call"], "0")
        # (the runtime's handlers run after the command's reply)
        self.fail_process(RENDERER_UNRESPONSIVE)
        s.wait_until(lambda _: len([e for e in s.all("executeScript") if e["script"] == "0"]) == 2,
                     what="the new hang's probe")
        self.assertEqual(s.all("reload"), [])
        # Three hangs and a renderer exit within the minute: the fourth incident.
        self.fail_process(RENDERER_EXITED)
        code, _, err = s.finish()
        self.assertEqual(code, 1)
        self.assertEqual(stderr_lines(err), ["page renderer failed 4 times within 60 s"])

    def test_a_hang_longer_than_the_bound_is_reloaded_and_asked_again(self):
        s = self.p.s
        s.close()
        self.setUp(hang_reload_ms=1500)
        s = self.p.s
        s.call("hang", intervalMs=500)
        s.expect("reload", timeout=60)
        # The new document is asked: the old one's question may never come back.
        s.wait_until(lambda _: len([e for e in s.all("executeScript") if e["script"] == "0"]) == 2,
                     what="the reloaded document's probe")
        probes = [e for e in s.all("executeScript") if e["script"] == "0"]
        s.script_result(probes[1]["call"], "0")
        self.assertEqual(s.expect("hangEnded")["by"], "scriptResult")
        self.assertEqual(self.p.call(PAGE, "__test_once", "after", id="l.1"), (True, "started"))
        self.assertEqual(len(s.all("hello")), 1)
        code, _, _ = self.p.close()
        self.assertEqual(code, 0)

    def test_a_browser_that_ended_is_made_again_in_the_same_window_and_a_running_task_reports_to_it(self):
        s = self.p.s
        first = s.all("createController")[0]["parent"]
        scripts = [e["script"] for e in s.all("addScript")]
        self.assertEqual(self.p.call(PAGE, "__test_hold", id="b.1"), (True, "started"))

        self.fail_process(BROWSER_EXITED)
        s.expect("hello")
        self.assertEqual(s.expect("createController")["parent"], first)
        # Set up as before: handlers and every document script, then the
        # start address.
        s.expect("navigate", uri=PAGE)
        self.assertEqual([e["script"] for e in s.all("addScript")], scripts + scripts)
        self.assertEqual(len([e for e in s.all("handler", event="ProcessFailed", added=True)]), 2)

        # The task started before the failure ends now and reports to the new page.
        self.assertEqual(self.p.call(PAGE, "__test_release", id="b.2"), (True, "started"))
        self.assertIn({"op": "held", "status": "released"}, self.p.events())
        code, _, _ = self.p.close()
        self.assertEqual(code, 0)

    def test_a_fourth_failure_of_a_kind_within_a_minute_ends_the_program_with_one_line(self):
        s = self.p.s
        for name, kind, line in [("browser", BROWSER_EXITED, "browser process ended 4 times within 60 s"),
                                 ("renderer", RENDERER_EXITED, "page renderer failed 4 times within 60 s")]:
            with self.subTest(name):
                if kind != BROWSER_EXITED:
                    self.setUp()
                    s = self.p.s
                # The other kind's failures do not count against this one.
                other = RENDERER_EXITED if kind == BROWSER_EXITED else BROWSER_EXITED
                for _ in range(3):
                    self.fail_process(other)
                    s.expect("reload" if other != BROWSER_EXITED else "navigate")
                for n in range(3):
                    self.fail_process(kind)
                    s.expect("navigate" if kind == BROWSER_EXITED else "reload")
                self.fail_process(kind)
                code, _, err = s.finish()
                self.assertEqual(code, 1)
                self.assertEqual(stderr_lines(err), [line])


if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    unittest.main(verbosity=2)
