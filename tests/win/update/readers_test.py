"""The program's reader of builds (core/update_file.h, run under Wine) and
the operator tools' reader (scripts/lib/zelq_settings.py) agree on one table
of files: every zelq.exe this build tree makes, the update test builds, and
files made here to break each rule.

Usage: readers_test.py INSPECT_EXE BUILD_DIR   (run by ctest)
"""
import glob
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["ZELQ_SOURCE_DIR"]
WINE_DIR = os.environ["ZELQ_WINE_DIR"]
INSPECT, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "scripts", "lib"))
import zelq_settings  # noqa: E402

BEGIN, END = zelq_settings.BLOCK_BEGIN, zelq_settings.BLOCK_END


def headers(machine=0x8664, magic=0x20B, characteristics=0x0022, subsystem=2, optional_size=240, pe=0x80):
    """The first KiB of a PE image with these header fields."""
    b = bytearray(1024)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 0x3C, pe)
    if pe + 24 + 70 <= len(b):
        b[pe:pe + 4] = b"PE\0\0"
        struct.pack_into("<H" + "x" * 14 + "HH", b, pe + 4, machine, optional_size, characteristics)
        struct.pack_into("<H", b, pe + 24, magic)
        struct.pack_into("<H", b, pe + 24 + 68, subsystem)
    return bytes(b)


def block(body):
    return BEGIN + body + END


GOOD = b"profile=development\nversion=0.2.1\nportal=http://127.0.0.1:8780/?zelqapp=1\nsigner=S\nsigner-keys=\n"

MADE = {
    "newer.exe": headers() + block(GOOD),
    "newer-by-number.exe": headers() + block(b"profile=development\nversion=0.10.0\n"),
    "same.exe": headers() + block(b"profile=development\nversion=0.2.0\n"),
    "older.exe": headers() + block(b"profile=development\nversion=0.1.65535\n"),
    "release.exe": headers() + block(b"profile=release\nversion=9.0.0\n"),
    "other-profile.exe": headers() + block(b"profile=test\nversion=9.0.0\n"),
    "no-version.exe": headers() + block(b"profile=development\n"),
    "no-profile.exe": headers() + block(b"version=0.3.0\n"),
    "bad-version.exe": headers() + block(b"profile=development\nversion=0.03.0\n"),
    "version-too-big.exe": headers() + block(b"profile=development\nversion=0.65536.0\n"),
    "nameless-field.exe": headers() + block(b"profile=development\nversion=0.3.0\n=x\n"),
    "field-without-value-sign.exe": headers() + block(b"profile=development\nversion=0.3.0\nx\n"),
    "empty-line.exe": headers() + block(b"profile=development\n\nversion=0.3.0\n"),
    "last-line-unended.exe": headers() + BEGIN + b"profile=development\nversion=0.3.0" + END,
    "carriage-returns.exe": headers() + block(b"profile=development\r\nversion=0.3.0\r\n"),
    "repeated-fields.exe": headers() + block(b"profile=development\nversion=0.3.0\nversion=0.1.0\nprofile=release\n"),
    "value-with-equals.exe": headers() + block(b"profile=development\nversion=0.3.0\nportal=a=b\n"),
    "no-end.exe": headers() + BEGIN + GOOD,
    "end-past-4-kib.exe": headers() + BEGIN + GOOD + b"x" * 4096 + END,
    "end-just-inside-4-kib.exe": headers() + BEGIN + GOOD + b"x" * (4096 - len(GOOD) - len(END)) + b"\n" + END,
    "two-blocks.exe": headers() + block(GOOD) + block(GOOD),
    "no-block.exe": headers() + b"nothing here",
    "dll.exe": headers(characteristics=0x2022) + block(GOOD),
    "not-executable.exe": headers(characteristics=0x0020) + block(GOOD),
    "x86.exe": headers(machine=0x14C) + block(GOOD),
    "pe32.exe": headers(magic=0x10B) + block(GOOD),
    "console.exe": headers(subsystem=3) + block(GOOD),
    "short-optional-header.exe": headers(optional_size=68) + block(GOOD),
    "headers-far-in.exe": headers(pe=0x1100) + block(GOOD),
    "headers-past-the-end.exe": headers(pe=0xFFFFFFF0),
    "block-alone.exe": block(GOOD),
    "empty.exe": b"",
}


def python_reading(data):
    try:
        fields = ["%s=%s" % (n.decode("latin-1"), v.decode("latin-1")) for n, v in zelq_settings.block_fields(data)]
    except zelq_settings.Refused as e:
        fields = ["!" + str(e)]
    verdict = zelq_settings.update_refusal(data, "development", "0.2.0") or "accepted"
    return fields, verdict


class Readers(unittest.TestCase):
    def test_both_readers_agree_on_every_file(self):
        made = tempfile.mkdtemp(prefix="zelq-readers-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", made]))
        for name, data in MADE.items():
            with open(os.path.join(made, name), "wb") as f:
                f.write(data)
        built = []
        for folder, subfolders, names in os.walk(BUILD):  # links not followed: the prefix's drives lead out
            subfolders[:] = [d for d in subfolders if os.path.join(folder, d) != os.path.join(BUILD, "wine")]
            built += [os.path.join(folder, n) for n in names if n.startswith("zelq") and n.endswith(".exe")]
        fixtures = glob.glob(os.path.join(BUILD, "tests", "fixtures", "update", "builds", "*.exe"))
        self.assertIn(os.path.join(BUILD, "zelq.exe"), built)
        self.assertTrue(any(p.endswith("zelq-next.exe") for p in built), built)
        files = sorted(set(built + fixtures)) + sorted(os.path.join(made, n) for n in MADE)
        run = subprocess.run([os.path.join(SOURCE, "tests", "wine", "run"), WINE_DIR, INSPECT, "development", "0.2.0",
                              *("Z:" + f.replace("/", "\\") for f in files)], capture_output=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.decode("latin-1").replace("\r\n", "\n").split("\n")
        self.assertEqual(len(lines), 2 * len(files) + 1, run.stdout)
        verdicts = set()
        for i, path in enumerate(files):
            with self.subTest(file=os.path.relpath(path, BUILD) if path.startswith(BUILD) else os.path.basename(path)):
                with open(path, "rb") as f:
                    fields, verdict = python_reading(f.read())
                program_fields = lines[2 * i].split("\t")
                program_verdict = lines[2 * i + 1].split("\t", 1)
                self.assertEqual(program_fields[0], "fields")
                self.assertEqual(program_verdict[0], "verdict")
                self.assertEqual(program_fields[1:], fields)
                self.assertEqual(program_verdict[1], verdict)
                verdicts.add(verdict)
        # The table reaches every rule: accepted files and each kind of refusal.
        for text in ("accepted", "update refused: version 0.2.0 is not newer than 0.2.0",
                     "download failed verification: not a ZELQ program",
                     "download failed verification: more than one build-information block",
                     "download failed verification: broken build information",
                     "download failed verification: not a ZELQ program: a DLL, not a program",
                     "update refused: a release build, and this is a development build"):
            self.assertIn(text, verdicts)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
