#!/usr/bin/env python3
"""Page tasks under load: the test host (bridge_host.exe) started afresh many
times, each time given quick page calls back to back right after its start;
every call must end in exactly one event. A task that is lost, or a crash in a
task's start, shows as a missing event or a program that does not end well.

    tasks_stress_test.py BRIDGE_HOST_EXE [RUNS]
"""
import sys
import unittest

from support.program import Program

HOST = None
RUNS = 100
CALLS = 5
PAGE = "http://127.0.0.1:8790/page"


class QuickCalls(unittest.TestCase):
    def test_quick_calls_after_start_each_end_in_exactly_one_event(self):
        for run in range(RUNS):
            tags = [str(c) for c in range(CALLS)]
            p = Program(HOST, args=[PAGE])
            try:
                p.s.expect("navigate", uri=PAGE)
                for tag in tags:
                    p.post(PAGE, "__test_once", tag, id="o." + tag)
                try:
                    p.s.wait_until(lambda _: len(p.events()) >= CALLS, timeout=20, what="the calls' events")
                except AssertionError:
                    pass  # what is missing is told below
                replies = [p.reply("o." + tag) for tag in tags]
            finally:
                code, _, err = p.close()
            self.assertEqual(sorted(e["status"] for e in p.events() if e["op"] == "once"), sorted(tags),
                             "run %d of %d" % (run + 1, RUNS))
            self.assertEqual(replies, [(True, "started")] * CALLS)
            self.assertEqual(code, 0, "run %d: %s" % (run + 1, err))


if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    if len(sys.argv) > 1 and sys.argv[1].isdigit():
        RUNS = int(sys.argv.pop(1))
    unittest.main(verbosity=2)
