#!/usr/bin/env python3
"""The bridge's background side under Wine: the real window host and bridge in
a test host program (bridge_host.exe) whose page functions start observable
tasks, driven through the stand-in runtime.

    bridge_test.py BRIDGE_HOST_EXE
"""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup_test import Program, event_record, settle_args  # noqa: E402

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

        # A navigation away has started: the portal's document is still the
        # current one and still gets what is meant for it.
        s.page_navigation(FOREIGN, stage="started")
        self.assertEqual(self.p.call(PAGE, "__test_once", "leaving", id="f.3"), (True, "started"))
        self.assertEqual(self.wait_event("leaving")["document"], PAGE)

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


if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    unittest.main(verbosity=2)
