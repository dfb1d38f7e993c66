#!/usr/bin/env python3
"""The stand-in's lines reach the driver whole, in order and once, when the
program ends at once after reporting: its writer thread is ended with the
process, and what it had not sent goes out when the DLL is detached. Also the
driver's reading of the `resend` line that starts the connection the rest
comes over when the writer was ended inside a send."""
import json
import os
import unittest

from support.standin import Lines, Standin

REPORTER = os.environ["ZELQ_REPORTER"]
RUNTIME_DLL = os.environ["ZELQ_STANDIN_RUNTIME"]
TRIES = 3


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class ChannelTest(unittest.TestCase):
    def test_every_line_arrives_once_when_the_process_ends_at_once(self):
        cases = [
            # name, lines, letters each, how the process ends, its exit code
            ("one line, then ExitProcess", 1, 8, "exit", 3),
            ("500 lines, then ExitProcess", 500, 8, "exit", 3),
            ("one line of 4 MiB, then ExitProcess", 1, 4 << 20, "exit", 3),
            ("20 lines of 256 KiB, then ExitProcess", 20, 256 << 10, "exit", 3),
            ("200 lines, then a return from main", 200, 8, "return", 4),
        ]
        for name, count, size, end, code in cases:
            for attempt in range(TRIES):
                with self.subTest(name, attempt=attempt):
                    with Standin() as s:
                        s.launch(REPORTER, windows_path(RUNTIME_DLL), str(count), str(size), end)
                        s.connect()
                        got, _, err = s.finish()
                        self.assertEqual(got, code, err)
                        s.wait_until(lambda events: s.disconnected, what="the connection to end")
                        folders = [e["userDataFolder"] for e in s.all("hello")]
                        self.assertEqual([f.split(":")[0] for f in folders], [str(i) for i in range(count)])
                        self.assertTrue(all(len(f) == len(str(i)) + 1 + size for i, f in enumerate(folders)))

    def test_the_driver_drops_what_a_resend_repeats(self):
        a, b, c = ({"ev": "x", "n": n} for n in range(3))

        def line(e):
            return json.dumps(e).encode()

        def resend(n):
            return line({"ev": "resend", "pid": 8, "from": n})

        cases = [
            ("the cut line had gone out", [line(a), line(b), resend(1), line(b), line(c)], [a, b, c]),
            ("the cut line had not gone out", [line(a), resend(1), line(b)], [a, b]),
            ("nothing had gone out", [resend(0), line(a)], [a]),
        ]
        for name, raw, want in cases:
            with self.subTest(name):
                lines, got = Lines(), []
                for r in raw:
                    got += lines.take(r)
                self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main()
