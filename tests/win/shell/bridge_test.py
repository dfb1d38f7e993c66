#!/usr/bin/env python3
"""The bridge's background side under Wine: the real window host and bridge in
a test host program (bridge_host.exe) whose page functions start observable
tasks, driven through the stand-in runtime.

    bridge_test.py BRIDGE_HOST_EXE
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup_test import Program  # noqa: E402

HOST = None
PAGE = "http://127.0.0.1:8790/page"


class BackgroundTasks(unittest.TestCase):
    def setUp(self):
        self.p = Program(HOST, args=[PAGE])
        self.p.s.expect("navigate", uri=PAGE)

    def tearDown(self):
        code, _, _ = self.p.close()
        self.assertEqual(code, 0)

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


if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    unittest.main(verbosity=2)
