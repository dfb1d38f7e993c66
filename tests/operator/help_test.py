#!/usr/bin/env python3
"""Every command's --help: exit status 0, a usage text, and nothing done (no
file made where it runs or in the source tree)."""
import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ["ZELQ_SOURCE_DIR"]

COMMANDS = [
    "scripts/build", "scripts/check-layers", "scripts/check-pages", "scripts/check-update", "scripts/demo", "scripts/fuzz",
    "scripts/setup", "scripts/sign", "scripts/test",
    "tests/fuzz/run", "tests/wine/up", "tests/wine/down", "tests/wine/run",
    "tests/support/runtime.py", "tests/support/httpserver.py", "tests/fixtures/standin/abigen.py",
]


def tree_state():
    """What git sees of the source tree, ignored files included (a new
    __pycache__ or build folder shows), or None outside a git checkout."""
    r = subprocess.run(["git", "-C", SOURCE, "status", "--porcelain", "--ignored"],
                       capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else None


class Help(unittest.TestCase):
    def test_every_commands_help_prints_its_usage_and_does_nothing(self):
        for name in COMMANDS:
            with self.subTest(name), tempfile.TemporaryDirectory() as cwd:
                before = tree_state()
                run = subprocess.run([os.path.join(SOURCE, name), "--help"], capture_output=True, text=True,
                                     errors="replace", cwd=cwd, stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertIn("usage", run.stdout.lower())
                self.assertEqual(os.listdir(cwd), [])
                self.assertEqual(tree_state(), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
