#!/usr/bin/env python3
"""DLLs planted for the elevated program.

Marker DLLs (planted.c: each leaves PATH.loaded when loaded) are named like
every DLL zelq.exe imports or loads and the system DLLs those pull in, and
put in the program's folder, the current folder and on PATH. Wine is told to
take a DLL found there before its own (native first), as Windows does for
any DLL that is not one of its known DLLs, so a search that looks there
would load one. None may be loaded: not a WebView2Loader.dll beside the
program (Microsoft's loader library is never used), nor the runtime of a
per-user registration, which ends start-up with one line naming the reason.

Changes the stand-in's registration (RESOURCE_LOCK webview_runtime) and puts
the default one back at the end.
"""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support import runtime
from support.standin import Standin, event_record
from support.wine import stderr_lines

PROGRAM = os.environ["ZELQ_PROGRAM"]
PLANTED = os.environ["ZELQ_PLANTED"]
OBJDUMP = os.environ.get("ZELQ_OBJDUMP") or "x86_64-w64-mingw32-objdump"

PORTAL_PAGE = "http://127.0.0.1:8780/?zelqapp=1&v=0.2.0&t=1"
SCRATCH = r"C:\zelq-tests"

# Windows 10's known DLLs: always mapped from the system folder, with their
# own imports, never from beside the program. Every DLL the program file
# imports must be one of them.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}
# Wine has no known DLLs: it looks beside the program first for the imports
# of the program file and of its own system DLLs, for what user32 loads as it
# attaches, and for what its signature check loads on first use, whatever the
# program set as its DLL folders. Windows takes every one of these from the
# system folder (known DLLs and their imports; later loads follow the
# program's DLL folders). They are planted, but Wine is not told to prefer
# them.
WINE_ONLY_SEARCH = {
    "ntdll.dll", "kernelbase.dll", "win32u.dll", "ucrtbase.dll", "version.dll", "zlib1.dll", "dbghelp.dll",
}

# Loaded by the program at run time: the signature check, the HTTP client,
# the runtime; and the loader library it never loads.
LOADED = ["wintrust.dll", "crypt32.dll", "winhttp.dll", "WebView2Loader.dll", "EmbeddedBrowserWebView.dll"]
# What the window, COM, the signature check and the HTTP client pull in, on
# Windows or under Wine (Wine's own trace of a run lists most of them).
PULLED_IN = [
    "ntdll.dll", "kernelbase.dll", "win32u.dll", "gdi32.dll", "imm32.dll", "uxtheme.dll", "dwmapi.dll",
    "version.dll", "zlib1.dll", "comctl32.dll", "msctf.dll", "shell32.dll", "shlwapi.dll", "shcore.dll", "sechost.dll",
    "rpcrt4.dll", "combase.dll", "oleaut32.dll", "propsys.dll", "userenv.dll", "bcrypt.dll", "ncrypt.dll",
    "rsaenh.dll", "cryptbase.dll", "cryptsp.dll", "cryptnet.dll", "msasn1.dll", "imagehlp.dll", "dbghelp.dll",
    "secur32.dll", "schannel.dll", "ws2_32.dll", "mswsock.dll", "iphlpapi.dll", "dnsapi.dll", "nsi.dll",
    "jsproxy.dll", "ucrtbase.dll", "winex11.drv",
]


def imports(exe):
    """The DLLs the program file imports, as its import table names them."""
    out = subprocess.run([OBJDUMP, "-p", exe], check=True, stdout=subprocess.PIPE, text=True).stdout
    return re.findall(r"DLL Name: (\S+)", out)


def names():
    seen, result = set(), []
    for name in imports(PROGRAM) + LOADED + PULLED_IN:
        if name.lower() not in seen:
            seen.add(name.lower())
            result.append(name)
    return result


def native_first(name):
    return name.lower() not in KNOWN_DLLS and name.lower() not in WINE_ONLY_SEARCH


def overrides(dlls):
    """Native first for every planted name that Windows would look for
    beside the program if the program let it ("name" for a .dll, the full
    name otherwise)."""
    keys = sorted({n[:-4].lower() if n.lower().endswith(".dll") else n.lower() for n in dlls if native_first(n)})
    return ",".join(keys) + "=n,b"


class PlantedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dlls = names()
        cls.default = [("HKLM", "stable", runtime.DEFAULT_FOLDER)]

    @classmethod
    def tearDownClass(cls):
        runtime.set_registrations(cls.default)

    def setUp(self):
        runtime.set_registrations(self.default)
        root = runtime.host_path(SCRATCH)
        os.makedirs(root, exist_ok=True)
        self.host = tempfile.mkdtemp(prefix="planted-", dir=root)
        self.addCleanup(shutil.rmtree, self.host, True)
        self.win = SCRATCH + "\\" + os.path.basename(self.host)
        self.app, self.cwd = self.folder("app"), self.folder("cwd")
        for folder in (self.app, self.cwd):
            for name in self.dlls:
                shutil.copyfile(PLANTED, os.path.join(folder, name))
        self.program = os.path.join(self.app, "zelq.exe")
        shutil.copyfile(PROGRAM, self.program)

    def folder(self, name):
        path = os.path.join(self.host, name)
        os.makedirs(path)
        return path

    def winpath(self, host_path):
        return self.win + "\\" + os.path.relpath(host_path, self.host).replace("/", "\\")

    def start(self):
        s = Standin()
        self.addCleanup(s.close)
        path = self.cwd + os.pathsep + os.environ.get("PATH", "")
        s.launch(self.program, cwd=self.cwd, env={
            "ZELQ_WINE_DLL_OVERRIDES": overrides(self.dlls),
            "PATH": path, "WINEPATH": self.winpath(self.cwd)})
        return s

    def assert_none_loaded(self):
        loaded = [os.path.relpath(os.path.join(d, f), self.host)
                  for d, _, files in os.walk(self.host) for f in files if f.endswith(".loaded")]
        self.assertEqual(loaded, [])

    def test_every_import_of_the_program_file_is_a_known_dll(self):
        self.assertEqual([n for n in imports(PROGRAM) if n.lower() not in KNOWN_DLLS], [])

    def test_no_planted_dll_is_loaded_through_start_up_the_signature_check_and_an_update(self):
        s = self.start()
        s.expect("hello")
        s.expect("navigate")
        # An update to a closed port: the HTTP client is loaded and fails.
        s.send("message", source=PORTAL_PAGE,
               json=json.dumps({"id": "u.1", "name": "__zelq_update", "args": ["https://127.0.0.1:1/zelq.exe"]}))
        s._wait(lambda i, e: e.get("ev") == "executeScript" and (event_record(e["script"]) or {}).get("op") == "update",
                None, "update event")
        s.close_window()
        code, out, err = s.finish()
        self.assertEqual(code, 0, err)
        self.assert_none_loaded()

    def test_loader_library_beside_the_program_is_never_loaded(self):
        self.assertTrue(os.path.isfile(os.path.join(self.app, "WebView2Loader.dll")))
        s = self.start()
        hello = s.expect("hello")
        self.assertEqual(hello["module"].lower(), runtime.DEFAULT_FOLDER.lower() + r"\ebwebview\x64\embeddedbrowserwebview.dll")
        # hello comes with the environment; the window is the browser's only
        # once the program asks for a controller, which navigate follows.
        s.expect("navigate")
        s.close_window()
        code, out, err = s.finish()
        self.assertEqual(code, 0, err)
        self.assert_none_loaded()

    def test_per_user_registration_of_a_runtime_ends_start_up_without_loading_it(self):
        version = os.path.join(self.host, "user-runtime", "121.0.0.1")
        dll = os.path.join(version, "EBWebView", "x64", "EmbeddedBrowserWebView.dll")
        os.makedirs(os.path.dirname(dll))
        shutil.copyfile(PLANTED, dll)
        runtime.set_registrations([("HKCU", "stable", self.winpath(version))])
        code, out, err = self.start().finish()
        self.assertEqual(code, 1, err)
        self.assertEqual(stderr_lines(err), [
            "only a per-user WebView2 runtime is installed (%s), and an elevated program uses only a per-machine "
            "one: install the Microsoft Edge WebView2 Runtime for all users" % self.winpath(dll)])
        self.assert_none_loaded()


if __name__ == "__main__":
    unittest.main(verbosity=2)
