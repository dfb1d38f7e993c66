#!/usr/bin/env python3
"""Which runtime the web view host reaches: the per-machine runtime found in
the registry; never Microsoft's loader library (WebView2Loader.dll), a
per-user runtime, a DLL from the current folder, PATH or the WEBVIEW2_*
variables; the runtime only when signed by "Microsoft Corporation" under a
root of the machine's store, from a local volume, and from folders that
nobody but the system and the administrators can change. Changes the
stand-in's registration, so it holds RESOURCE_LOCK webview_runtime and puts
the default registration back at the end."""
import os
import shutil
import tempfile
import unittest

from support import runtime
from support.standin import Standin
from support.wine import stderr_lines

PROBE = os.environ["ZELQ_PROBE"]
RUNTIME_DLL = os.environ["ZELQ_STANDIN_RUNTIME"]
LOADER_DLL = os.environ["ZELQ_STANDIN_LOADER"]
# Copies of both DLLs that must be refused: unsigned, wrong-signer, untrusted
# (the right name under a root nobody trusts), tampered, and bad-signature
# (the file's hash right, the signer's signature value changed).
VARIANTS = os.environ["ZELQ_STANDIN_VARIANTS"]

MACHINE = r"C:\zelq-standin\120.0.0.0"
USER = r"C:\zelq-standin-user\121.0.0.1"
OLD = r"C:\zelq-standin-old\86.0.615.99"
EMPTY = r"C:\zelq-standin-empty\122.0.0.0"  # registered, but no DLL inside
DECOY = r"C:\zelq-decoy\130.0.0.0"
SCRATCH = r"C:\zelq-tests"


def runtime_dll(folder):
    return folder + r"\EBWebView\x64\EmbeddedBrowserWebView.dll"


class LoaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for folder in (MACHINE, USER, OLD, DECOY):
            runtime.install_dll(RUNTIME_DLL, folder)
        os.makedirs(runtime.host_path(EMPTY), exist_ok=True)
        runtime.remove_system_loader()

    @classmethod
    def tearDownClass(cls):
        runtime.remove_system_loader()
        runtime.set_registrations([("HKLM", "stable", MACHINE)])

    def setUp(self):
        runtime.unregister_all()

    def scratch(self, name):
        """An empty folder of the prefix for this test: (Windows path, host path)."""
        root = runtime.host_path(SCRATCH)
        os.makedirs(root, exist_ok=True)
        host = tempfile.mkdtemp(prefix=name + "-", dir=root)
        self.addCleanup(shutil.rmtree, host, True)
        return SCRATCH + "\\" + os.path.basename(host), host

    def start(self, program=PROBE, env=None, cwd=None):
        s = Standin()
        self.addCleanup(s.close)
        s.launch(program, env=env, cwd=cwd)
        return s

    def hello(self, **kw):
        return self.start(**kw).expect("hello")

    def test_installed_runtime_is_found_per_machine_by_channel_and_version(self):
        cases = [
            ("per machine", [("HKLM", "stable", MACHINE)], MACHINE),
            ("machine before user", [("HKLM", "stable", MACHINE), ("HKCU", "stable", USER)], MACHINE),
            ("per user never, even of an earlier channel", [("HKLM", "beta", MACHINE), ("HKCU", "stable", USER)], MACHINE),
            ("too old machine install skipped", [("HKLM", "stable", OLD), ("HKLM", "beta", MACHINE)], MACHINE),
            ("machine install without its DLL skipped", [("HKLM", "stable", EMPTY), ("HKLM", "beta", MACHINE)], MACHINE),
            ("stable before beta", [("HKLM", "beta", USER), ("HKLM", "stable", MACHINE)], MACHINE),
            ("beta when there is no stable", [("HKLM", "canary", USER), ("HKLM", "beta", MACHINE)], MACHINE),
            ("64-bit registry view not read", [("HKLM64", "stable", USER), ("HKLM", "beta", MACHINE)], MACHINE),
            ("relative folder ignored", [("HKLM", "stable", r"zelq-standin\120.0.0.0"), ("HKLM", "beta", MACHINE)], MACHINE),
        ]
        for name, registrations, want in cases:
            with self.subTest(name):
                runtime.set_registrations(registrations)
                hello = self.hello()
                self.assertEqual(hello["entry"], "internal")
                self.assertEqual(hello["module"].lower(), runtime_dll(want).lower())
                self.assertEqual((hello["checkRunningInstance"], hello["runtimeType"], hello["options"]), (True, 0, False))

    def test_a_per_user_runtime_alone_ends_start_with_the_reason(self):
        # The user's own folders: any process of the user could replace the
        # browser programs the runtime starts.
        cases = [
            ("per user only", [("HKCU", "stable", USER)]),
            ("per user beside a too old machine install", [("HKCU", "beta", USER), ("HKLM", "stable", OLD)]),
        ]
        for name, registrations in cases:
            with self.subTest(name):
                runtime.set_registrations(registrations)
                code, out, err = self.start().finish()
                self.assertEqual(code, 1, err)
                self.assertEqual(stderr_lines(err), [
                    "only a per-user WebView2 runtime is installed (%s), and an elevated program uses only a "
                    "per-machine one: install the Microsoft Edge WebView2 Runtime for all users" % runtime_dll(USER)])

    def test_runtime_in_a_folder_others_can_change_is_refused(self):
        admins = runtime.ADMINS_ONLY_SDDL
        cases = [
            # (name, folder below the scratch folder whose list changes, its list, expected reason)
            ("users may change the runtime's files", r"121.0.0.1",
             "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", "BU is granted 0x10006"),
            ("users may add files beside the DLL", r"121.0.0.1\EBWebView\x64",
             admins + "(A;;0x1200af;;;AU)", "AU is granted 0x6"),
            ("users may rename a folder above it", r"",
             admins + "(A;;DT;;;BU)", "BU is granted 0x40"),
            ("everyone may change the list of a folder above it", r"",
             admins + "(A;;WD;;;WD)", "WD is granted 0x40000"),
            # Read from the folder itself: the platform's own list, whose
            # owner is the one user of the test platform.
            ("a folder with no list stated", r"121.0.0.1\EBWebView", None, "its owner S-1-5-21-"),
        ]
        for name, below, sddl, reason in cases:
            with self.subTest(name):
                runtime.unregister_all()
                win, host = self.scratch("acl")
                folder = win + r"\121.0.0.1"
                runtime.install_dll(RUNTIME_DLL, folder)
                changed = win + ("\\" + below if below else "")
                runtime.state_lists([(changed, sddl)])
                runtime.register(None, "HKLM", "stable", folder, copy=False)
                code, out, err = self.start().finish()
                self.assertEqual(code, 1, err)
                errs = stderr_lines(err)
                self.assertEqual(len(errs), 1, err)
                want = "load %s: folder %s can be changed by others than the administrators: %s" % (
                    runtime_dll(folder), changed, reason)
                self.assertTrue(errs[0].startswith(want), "%s\nwanted: %s" % (errs[0], want))

    def test_runtime_on_a_network_share_is_refused(self):
        # The test platform reaches \\HOST\SHARE through a link in the
        # prefix's dosdevices\unc folder; on Windows the redirector does.
        share = os.path.join(runtime.prefix(), "dosdevices", "unc", "zelqhost")
        os.makedirs(share, exist_ok=True)
        link = os.path.join(share, "share")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(runtime.host_path(r"C:\zelq-standin-share"), link)
        self.addCleanup(shutil.rmtree, share, True)
        runtime.install_dll(RUNTIME_DLL, r"C:\zelq-standin-share\121.0.0.1")
        for folder in (r"\\zelqhost\share\121.0.0.1", r"\\?\UNC\zelqhost\share\121.0.0.1"):
            with self.subTest(folder):
                runtime.set_registrations([("HKLM", "stable", folder)])
                code, out, err = self.start().finish()
                self.assertEqual(code, 1, err)
                self.assertEqual(stderr_lines(err), ["load %s: refused, it lies on a network volume" % runtime_dll(folder)])

    def test_without_any_runtime_start_fails_with_one_line(self):
        s = self.start()
        code, out, err = s.finish()
        self.assertEqual(code, 1)
        self.assertEqual(stderr_lines(err), ["no WebView2 runtime found (install the Microsoft Edge WebView2 Runtime)"])

    def test_too_old_runtime_alone_counts_as_none(self):
        runtime.register(None, "HKLM", "stable", OLD, copy=False)
        code, out, err = self.start().finish()
        self.assertEqual(code, 1)
        self.assertIn("no WebView2 runtime found", err)

    def test_a_loader_library_is_never_used(self):
        # Microsoft's loader would follow loader policies in the user's hive
        # and fall back to a per-user runtime: the runtime is found directly.
        runtime.register(None, "HKLM", "stable", MACHINE, copy=False)
        cases = [
            ("signed, beside the program", "beside", LOADER_DLL),
            ("not a DLL, beside the program", "beside", None),
            ("signed, in the system folder", "system", LOADER_DLL),
        ]
        for name, place, source in cases:
            with self.subTest(name):
                win, host = self.scratch("loader")
                program = os.path.join(host, "probe.exe")
                shutil.copyfile(PROBE, program)
                target = os.path.join(host, "WebView2Loader.dll") if place == "beside" \
                    else runtime.host_path(runtime.SYSTEM_LOADER)
                self.addCleanup(runtime.remove_system_loader)
                if source:
                    shutil.copyfile(source, target)
                else:
                    with open(target, "w") as f:
                        f.write("not a DLL")
                hello = self.hello(program=program)
                self.assertEqual(hello["entry"], "internal")
                self.assertEqual(hello["module"].lower(), runtime_dll(MACHINE).lower())
                self.assertTrue(hello["userDataFolder"].endswith(r"\probe.exe"), hello["userDataFolder"])
                runtime.remove_system_loader()

    def test_runtime_without_a_trusted_microsoft_signature_is_refused(self):
        # The reason's first words per copy; Windows already refuses an
        # untrusted root in the signature check, Wine only in the chain check.
        reasons = {
            "unsigned": ("signature: ",),
            "tampered": ("signature: ",),
            # The file's hash is right; the signer's signature over it is not.
            "bad-signature": ("signature: ",),
            "wrong-signer": ('signed by "ZELQ Not Microsoft", not "Microsoft Corporation"',),
            "untrusted": ("signature: ", "signer chain: "),
            # The right name under a root in the user's own store: the
            # signature verifies, the machine's chain engine refuses the root.
            "user-root": ("signer chain: ",),
        }
        for variant, starts in reasons.items():
            with self.subTest(variant=variant):
                runtime.unregister_all()
                win, host = self.scratch(variant)
                folder = win + r"\121.0.0.1"
                runtime.install_dll(os.path.join(VARIANTS, variant, "EmbeddedBrowserWebView.dll"), folder)
                runtime.register(None, "HKLM", "stable", folder, copy=False)
                dll = runtime_dll(folder)
                code, out, err = self.start().finish()
                self.assertEqual(code, 1, err)
                errs = stderr_lines(err)
                self.assertEqual(len(errs), 1, err)
                prefix = "load %s: " % dll
                self.assertTrue(errs[0].lower().startswith(prefix.lower()), errs[0])
                self.assertTrue(errs[0][len(prefix):].startswith(starts), errs[0])

    def test_loader_library_in_the_current_folder_or_on_path_is_never_loaded(self):
        runtime.register(None, "HKLM", "stable", MACHINE, copy=False)
        win, host = self.scratch("planted")
        shutil.copyfile(LOADER_DLL, os.path.join(host, "WebView2Loader.dll"))
        hello = self.hello(cwd=host, env={"PATH": host + os.pathsep + os.environ.get("PATH", ""), "WINEPATH": win})
        self.assertEqual(hello["entry"], "internal")
        self.assertEqual(hello["module"].lower(), runtime_dll(MACHINE).lower())

    def test_webview2_variables_are_ignored_and_cleared_before_the_runtime_starts(self):
        runtime.register(None, "HKLM", "stable", MACHINE, copy=False)
        hello = self.hello(env={
            "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": DECOY,
            "WEBVIEW2_USER_DATA_FOLDER": r"C:\zelq-decoy\profile",
            "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE": "1",
            "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": "--remote-debugging-port=9222",
        })
        self.assertEqual(hello["module"].lower(), runtime_dll(MACHINE).lower())
        self.assertTrue(hello["userDataFolder"].lower().endswith(r"\appdata\roaming\webview_probe.exe"))
        self.assertEqual(hello["webview2Env"], {})

    def test_dll_search_skips_the_current_folder_and_path(self):
        win, host = self.scratch("search")
        shutil.copyfile(RUNTIME_DLL, os.path.join(host, "zelqplanted.dll"))
        s = self.start_plain("--try-load", "zelqplanted.dll", cwd=host,
                             env={"PATH": host + os.pathsep + os.environ.get("PATH", ""), "WINEPATH": win})
        code, out, err = s.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("load zelqplanted.dll: not found", out)

    def start_plain(self, *args, env=None, cwd=None):
        s = Standin()
        self.addCleanup(s.close)
        s.launch(PROBE, *args, env=env, cwd=cwd)
        return s


if __name__ == "__main__":
    unittest.main(verbosity=2)
