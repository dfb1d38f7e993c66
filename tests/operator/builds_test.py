"""scripts/build as an operator runs it: a release build, the same build again
in another folder (byte for byte the same), and a plain build after a release
build (a development build in its own folder).

Usage: builds_test.py ReleaseBuild|Reproducible|Profiles
"""
import filecmp
import os
import shutil
import subprocess
import sys
import unittest

from support.ops import (OPS, PORTAL, RELEASE_EXE, RELEASE_ROOT, SIGNER, SOURCE, TEST_PACKAGE, block, build, flat,
                         release_settings, sha256, signer_pin)
from support.pins import certificate_pin

PACKAGE = os.path.join(OPS, "client.msi")


class ReleaseBuild(unittest.TestCase):
    """The release build the other tests here start from."""

    def test_release_build(self):
        # A copy, so that every build here takes the very same package.
        if not os.path.exists(PACKAGE) or not filecmp.cmp(PACKAGE, TEST_PACKAGE, shallow=False):
            shutil.copyfile(TEST_PACKAGE, PACKAGE)
        code, out = build(RELEASE_ROOT, *release_settings())
        self.assertEqual(code, 0, out)
        self.assertEqual(block(RELEASE_EXE), {"profile": "release", "version": "0.2.0", "portal": PORTAL,
                                              "signer": SIGNER, "signer-keys": signer_pin()})
        summary = out[out.index("built "):]
        self.assertIn(f"built {RELEASE_EXE} (release build)", summary)
        for line in (f"portal address {PORTAL}", f"update signer {SIGNER}", f"signer key {signer_pin()}",
                     f"client package {PACKAGE}",
                     f"{os.path.getsize(PACKAGE)} bytes, SHA-256 {sha256(PACKAGE)}", "version 0.2.0",
                     f"zelq.exe {os.path.getsize(RELEASE_EXE)} bytes, SHA-256 {sha256(RELEASE_EXE)}"):
            self.assertIn(line, flat(summary))
        with open(RELEASE_EXE, "rb") as f:
            data = f.read()
        # The manifest made from the version is the fixed file that 0.2.0
        # carried before, byte for byte, and the program holds it as it is.
        with open(os.path.join(os.path.dirname(__file__), "zelq-0.2.0.manifest"), "rb") as f:
            fixed = f.read()
        with open(os.path.join(RELEASE_ROOT, "release", "generated", "zelq.manifest"), "rb") as f:
            self.assertEqual(f.read(), fixed)
        self.assertEqual(data.count(fixed), 1)
        # No test code and no build folder inside.
        for text in (OPS.encode(), SOURCE.encode(), b"ZELQ Test Update Signer", b"127.0.0.1:8780"):
            self.assertNotIn(text, data)


class Reproducible(unittest.TestCase):
    def test_the_same_release_built_in_another_folder_is_byte_identical(self):
        other = os.path.join(OPS, "b")
        shutil.rmtree(other, ignore_errors=True)  # every object compiled afresh, no compiler cache
        code, out = build(other, *release_settings(), cache=False)
        self.assertEqual(code, 0, out)
        again = os.path.join(other, "release", "zelq.exe")
        if sha256(again) != sha256(RELEASE_EXE):
            diff = subprocess.run(["cmp", "-l", RELEASE_EXE, again], capture_output=True, text=True).stdout
            self.fail(f"{RELEASE_EXE} and {again} differ:\n" + "\n".join(diff.splitlines()[:20]))
        shutil.rmtree(other, ignore_errors=True)


class Profiles(unittest.TestCase):
    def test_a_plain_build_after_a_release_build_is_a_development_build_in_its_own_folder(self):
        before = sha256(RELEASE_EXE)
        code, out = build(RELEASE_ROOT)
        self.assertEqual(code, 0, out)
        dev = os.path.join(RELEASE_ROOT, "dev", "zelq.exe")
        # Pinned: the development tree's own test signer key.
        self.assertEqual(block(dev), {"profile": "development", "version": "0.2.0",
                                      "portal": "http://127.0.0.1:8780/?zelqapp=1",
                                      "signer": "ZELQ Test Update Signer",
                                      "signer-keys": certificate_pin(
                                          os.path.join(RELEASE_ROOT, "dev", "test-signer", "signer.pem"))})
        self.assertIn(f"built {dev} (development build)", out)
        self.assertEqual(sha256(RELEASE_EXE), before)

        # The release folder keeps its settings to itself: a development
        # configure there is refused, and the release build is unchanged.
        run = subprocess.run(["cmake", "--preset", "dev", "-B", os.path.join(RELEASE_ROOT, "release")],
                             capture_output=True, text=True, cwd=SOURCE)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("holds a release build; a development build needs a folder of its own", flat(run.stderr))
        code, out = build(RELEASE_ROOT, *release_settings())
        self.assertEqual(code, 0, out)
        self.assertEqual(sha256(RELEASE_EXE), before)

    def test_a_build_carries_the_version_it_is_given(self):
        # Only the configure step: the version reaches the generated sources.
        root = os.path.join(OPS, "versioned")
        shutil.rmtree(root, ignore_errors=True)
        run = subprocess.run(["cmake", "--preset", "dev", "-B", root, "-DZELQ_VERSION=0.3.0"],
                             capture_output=True, text=True, cwd=SOURCE)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(root, "generated", "zelq", "build_info.cpp")) as f:
            self.assertIn('"version=0.3.0\\n"', f.read())
        with open(os.path.join(root, "generated", "zelq", "build_settings.h")) as f:
            self.assertIn('appVersion = "0.3.0"', f.read())
        with open(os.path.join(root, "generated", "zelq.manifest")) as f:
            self.assertIn('<assemblyIdentity name="ZELQ.VPN" version="0.3.0.0" ', f.read())
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], defaultTest=sys.argv[1] if len(sys.argv) > 1 else None)
