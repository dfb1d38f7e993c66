"""Whole updates under Wine: a copy of the runner program, in a folder of its
own, downloads from a local server and swaps itself.

Usage: update_test.py RUNNER_EXE BUILDS_DIR   (run by ctest, which sets
ZELQ_WINE_DIR and ZELQ_SOURCE_DIR)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from support.httpserver import HttpServer
from support.pins import certificate_pin

SOURCE = os.environ["ZELQ_SOURCE_DIR"]
WINE_DIR = os.environ["ZELQ_WINE_DIR"]
RUNNER, BUILDS = sys.argv[1], sys.argv[2]


def win(path):
    return "Z:" + path.replace("/", "\\")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def build(name):
    return read(os.path.join(BUILDS, name))


def block(name):
    """The build-information fields of a test build."""
    data = build(name)
    start = data.index(b"\nZELQ-BUILD-INFO-BEGIN\n") + len(b"\nZELQ-BUILD-INFO-BEGIN\n")
    end = data.index(b"ZELQ-BUILD-INFO-END\n", start)
    return dict(line.split("=", 1) for line in data[start:end].decode().splitlines())


def key_pin(name):
    """The pin of a test certificate's key."""
    return certificate_pin(os.path.join(BUILDS, "keys", name + ".pem"))


def keep_events(events):
    """Event records the program made, kept under the build tree for the test
    that holds them against the portal guide's catalogue."""
    build = os.environ.get("ZELQ_BUILD_DIR")
    if not build or not events:
        return
    folder = os.path.join(build, "tests", "event-records")
    os.makedirs(folder, exist_ok=True)
    mode = "a" if keep_events.begun else "w"
    keep_events.begun = True
    with open(os.path.join(folder, "win.update.swap.jsonl"), mode, encoding="utf-8") as f:
        for event in events:
            record = dict(zip(("op", "status", "error"), event))
            if record.get("status") == "ok":
                record.pop("error", None)
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


keep_events.begun = False


class Outcome:
    def __init__(self, proc):
        self.code = proc.returncode
        self.stdout = proc.stdout
        lines = [l.rstrip("\r").split("\t") for l in proc.stdout.splitlines()]
        self.errors = [l[1] for l in lines if l[0] == "error"]
        # The system's own text for each error's code, as the runner's
        # FormatMessageW gives it.
        self.system = [l[2] if len(l) > 2 else None for l in lines if l[0] == "error"]
        self.answers = [l[1] for l in lines if l[0] == "answer"]
        self.events = [tuple(l[1:]) for l in lines if l[0] == "event"]
        keep_events(self.events)
        self.lines = lines


class App:
    """The runner installed as "zelq.exe" in a fresh folder whose name holds a
    space, so the restart has to quote the path."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="zelq update ")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.exe = os.path.join(self.dir, "zelq.exe")
        shutil.copyfile(RUNNER, self.exe)
        self.original = read(self.exe)
        self.new = self.exe + ".new"
        self.old = self.exe + ".old"
        self.marker = os.path.join(self.dir, "marker.txt")

    def run(self, *args):
        env = dict(os.environ, ZELQ_TEST_MARKER=win(self.marker))
        proc = subprocess.run([os.path.join(SOURCE, "tests", "wine", "run"), WINE_DIR, self.exe, *args],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env, timeout=120)
        return Outcome(proc)

    def starts(self):
        """Lines the new build has left in the marker file."""
        return read(self.marker).decode().splitlines() if os.path.exists(self.marker) else []


def wait_until(check, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.05)
    return check()


class Update(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = HttpServer(BUILDS)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def url(self, path):
        return self.server.url(path)

    def assertUntouched(self, app):
        self.assertEqual(read(app.exe), app.original, "the program file changed")
        self.assertFalse(os.path.exists(app.old), "a .old file appeared")
        self.assertEqual(app.starts(), [], "a new build started")

    def test_signed_build_is_swapped_in_started_and_the_old_process_exits_0(self):
        # Called directly, and through the page handler, which answers
        # "started" and sends no event for a successful update.
        for mode, answers in (("run", []), ("page", ["started"])):
            with self.subTest(mode):
                app = App(self)
                out = app.run(mode, self.url("/files/signed.exe"))
                self.assertEqual(out.code, 0, out.stdout)
                self.assertEqual((out.answers, out.events, out.errors), (answers, [], []), out.stdout)
                self.assertEqual(read(app.exe), build("signed.exe"))
                self.assertFalse(os.path.exists(app.new))
                self.assertTrue(wait_until(lambda: len(app.starts()) == 1), "the new build did not start")
                # The running file went to ".old"; the new build may already
                # have deleted it if the old process had ended before it started.
                if os.path.exists(app.old):
                    self.assertEqual(read(app.old), app.original)
                # A later start deletes the ".old" file.
                with open(app.old, "wb") as f:
                    f.write(app.original)
                app.run()
                self.assertFalse(os.path.exists(app.old))
                self.assertEqual(len(app.starts()), 2)

    def test_new_build_cannot_be_changed_between_its_move_into_place_and_its_start(self):
        app = App(self)
        out = app.run("replace", self.url("/files/signed.exe"))
        self.assertEqual(out.code, 0, out.stdout)
        self.assertIn(["replace", "nothing"], out.lines, out.stdout)
        self.assertEqual(read(app.exe), build("signed.exe"))
        self.assertTrue(wait_until(lambda: len(app.starts()) == 1), "the new build did not start")

    def test_404_reports_the_status_and_creates_no_new_file(self):
        for earlier in (None, b"partial from an earlier update"):
            with self.subTest(earlier_new_file=earlier is not None):
                app = App(self)
                if earlier:
                    with open(app.new, "wb") as f:
                        f.write(earlier)
                out = app.run("run", self.url("/missing"))
                self.assertEqual((out.code, out.errors), (1, ["download status 404"]), out.stdout)
                if earlier:
                    self.assertEqual(read(app.new), earlier)
                else:
                    self.assertFalse(os.path.exists(app.new))
                self.assertUntouched(app)

    def test_body_cut_short_reports_the_read_error_and_leaves_the_partial_file(self):
        app = App(self)
        out = app.run("run", self.url("/short/signed.exe"))
        self.assertEqual(out.code, 1, out.stdout)
        self.assertEqual(len(out.errors), 1, out.stdout)
        self.assertNotIn("verification", out.errors[0])
        whole = build("signed.exe")
        self.assertEqual(read(app.new), whole[:len(whole) // 2])
        self.assertUntouched(app)

    def test_download_whose_server_goes_silent_fails_and_the_next_update_runs(self):
        app = App(self)
        out = app.run("stall", self.url("/stall/signed.exe"), self.url("/missing"))
        self.assertEqual(out.code, 0, out.stdout)
        self.assertEqual(out.errors, ["body read timed out: no data for 2 s"], out.stdout)
        # Not refused as "update already in progress".
        self.assertEqual((out.answers, out.events), (["started"], [("update", "error", "download status 404")]),
                         out.stdout)
        self.assertEqual(read(app.new), build("signed.exe")[:4096])
        self.assertUntouched(app)

    def test_download_past_its_bounds_fails_and_the_next_update_runs(self):
        # Smaller bounds than the program's, through the test entry point; the
        # page handler's update afterwards shows this one is over.
        size = len(build("signed.exe"))
        cases = [
            ("one byte too many", size - 1, 60_000, "/files/signed.exe", f"download too large: more than {size - 1} bytes"),
            ("one byte too many after gzip decoding", size - 1, 60_000, "/gzip/signed.exe",
             f"download too large: more than {size - 1} bytes"),
            ("a byte now and then", 2 * size, 2_000, f"/trickle/signed.exe?parts={size}&every=0.2",
             "download timed out after 2 s"),
            ("silence after the first bytes", 2 * size, 1_500, "/stall/signed.exe", "download timed out after 1500 ms"),
            ("no answer at all", 2 * size, 2_000, "/late/signed.exe", "download timed out after 2 s"),
        ]
        for name, limit, ms, path, error in cases:
            with self.subTest(name):
                app = App(self)
                out = app.run("bounded", str(limit), str(ms), self.url(path), self.url("/missing"))
                self.assertEqual(out.code, 0, out.stdout)
                self.assertEqual(out.errors, [error], out.stdout)
                self.assertEqual((out.answers, out.events), (["started"], [("update", "error", "download status 404")]),
                                 out.stdout)
                if os.path.exists(app.new):
                    self.assertLessEqual(len(read(app.new)), limit)
                    self.assertEqual(read(app.new), build("signed.exe")[:len(read(app.new))])
                self.assertUntouched(app)

    def test_download_at_its_size_bound_is_swapped_in(self):
        for path in ("/files/signed.exe", "/gzip/signed.exe"):
            with self.subTest(path):
                app = App(self)
                out = app.run("bounded", str(len(build("signed.exe"))), "60000", self.url(path), self.url("/missing"))
                self.assertEqual((out.code, out.errors, out.answers), (0, [], []), out.stdout)
                self.assertEqual(read(app.exe), build("signed.exe"))
                self.assertTrue(wait_until(lambda: len(app.starts()) == 1), "the new build did not start")

    def test_builds_that_fail_verification_or_are_refused_are_deleted_and_change_nothing(self):
        signer = block("signed.exe")["signer"]
        running = block("same-version.exe")["version"]
        refused = "download failed verification: "
        cases = [
            ("unsigned.exe", refused + "signature: "),
            ("tampered.exe", refused + "signature: "),
            ("untrusted.exe", refused),
            ("user-root.exe", refused),
            ("wrong-signer.exe", refused + f'signed by "ZELQ Someone Else", not "{signer}"'),
            # The right name under the trusted root, with a key the build does
            # not pin.
            ("other-key.exe", refused + f"signed with a key this build does not accept (SHA-256 {key_pin('otherkey')})"),
            ("no-block.exe", refused + "not a ZELQ program"),
            ("two-blocks.exe", refused + "more than one build-information block"),
            ("not-a-program.exe", refused + "not a ZELQ program: a DLL, not a program"),
            ("console.exe", refused + "not a ZELQ program: not a windowed program"),
            ("x86.exe", refused + "not a ZELQ program: not a 64-bit x64 program"),
            ("same-version.exe", f"update refused: version {running} is not newer than {running}"),
            ("release-build.exe", "update refused: a release build, and this is a development build"),
        ]
        for name, error in cases:
            with self.subTest(build=name):
                app = App(self)
                out = app.run("page", self.url("/files/" + name))
                self.assertEqual((out.code, out.answers), (0, ["started"]), out.stdout)
                self.assertEqual(len(out.events), 1, out.stdout)
                op, status, text = out.events[0]
                self.assertEqual((op, status), ("update", "error"))
                if error.endswith(": ") or error == refused:
                    self.assertTrue(text.startswith(error) and len(text) > len(error), text)
                else:
                    self.assertEqual(text, error)
                self.assertFalse(os.path.exists(app.new))
                self.assertUntouched(app)

    def test_no_signer_keys_refuse_every_update(self):
        app = App(self)
        out = app.run("unpinned", self.url("/files/signed.exe"))
        self.assertEqual((out.code, out.errors), (1, ["download failed verification: no signer keys to check against"]),
                         out.stdout)
        self.assertFalse(os.path.exists(app.new))
        self.assertUntouched(app)

    def test_bad_addresses_fail_at_once_with_an_error_event_after_started(self):
        cases = [("unsupported scheme", "ftp://127.0.0.1/zelq.exe", 'Get "ftp://127.0.0.1/zelq.exe": '),
                 ("malformed", "http://[::1", 'parse "http://[::1": ')]
        for name, address, start in cases:
            with self.subTest(name):
                app = App(self)
                out = app.run("page", address)
                self.assertEqual(out.code, 0, out.stdout)
                self.assertEqual(out.answers, ["started"])
                self.assertEqual(len(out.events), 1, out.stdout)
                op, status, error = out.events[0]
                self.assertEqual((op, status), ("update", "error"))
                self.assertTrue(error.startswith(start), error)
                self.assertFalse(os.path.exists(app.new))
                self.assertUntouched(app)

    def test_running_file_that_cannot_be_moved_aside_is_reported_and_kept(self):
        app = App(self)
        # A folder that is not empty at the ".old" name can neither be deleted
        # nor replaced by a file.
        os.makedirs(os.path.join(app.old, "in the way"))
        out = app.run("run", self.url("/files/signed.exe"))
        self.assertEqual(out.code, 1, out.stdout)
        self.assertEqual(len(out.errors), 1, out.stdout)
        self.assertIsNotNone(out.system[0], out.stdout)
        self.assertEqual(out.errors[0], f"rename running exe: rename {win(app.exe)} {win(app.old)}: {out.system[0]}")
        self.assertEqual(read(app.exe), app.original)
        self.assertEqual(app.starts(), [])

    def test_failed_move_in_renames_the_running_file_back(self):
        app = App(self)
        out = app.run("undo", self.url("/files/signed.exe"))
        self.assertEqual((out.code, out.errors), (1, ["move-in refused by the test"]), out.stdout)
        self.assertEqual(read(app.new), build("signed.exe"))
        self.assertUntouched(app)

    def test_new_build_that_cannot_be_started_is_reported_and_the_running_file_put_back(self):
        # Signed, of this program and newer, but with headers Windows will
        # not start.
        app = App(self)
        out = app.run("page", self.url("/files/unstartable.exe"))
        self.assertEqual((out.code, out.answers), (0, ["started"]), out.stdout)
        self.assertEqual(len(out.events), 1, out.stdout)
        op, status, text = out.events[0]
        self.assertEqual((op, status), ("update", "error"))
        self.assertTrue(text.startswith("fork/exec " + win(app.exe) + ": "), text)
        self.assertFalse(os.path.exists(app.new))
        self.assertUntouched(app)

    def test_closing_during_the_swap_waits_until_the_program_path_holds_a_file(self):
        app = App(self)
        out = app.run("closing", self.url("/files/signed.exe"))
        self.assertIn(["after waitForSwap", "program present"], out.lines, out.stdout)
        self.assertUntouched(app)

    def test_second_update_while_one_runs_is_refused_and_a_later_one_runs(self):
        app = App(self)
        out = app.run("page", self.url("/hold/signed.exe"), self.url("/files/signed.exe"), "wait",
                      self.url("/missing"))
        self.assertEqual(out.code, 0, out.stdout)
        self.assertEqual(out.answers, ["started"] * 3)
        errors = [e[2] for e in out.events]
        self.assertEqual(len(errors), 3, out.stdout)
        self.assertEqual(errors.count("update already in progress"), 1, out.stdout)
        self.assertEqual(errors[-1], "download status 404")
        self.assertUntouched(app)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
