"""Bad build settings stop scripts/build at configure time, each with a
message that names the rule it breaks."""
import os
import shutil
import subprocess
import tempfile
import unittest

from support.ops import PORTAL, SIGNER, SOURCE, TEST_PACKAGE, build, flat

PIN = "0123456789abcdef" * 4
RELEASE = {"ZELQ_RELEASE": "ON", "ZELQ_PORTAL_ADDRESS": PORTAL, "ZELQ_UPDATE_SIGNER": SIGNER,
           "ZELQ_UPDATE_SIGNER_KEYS": PIN, "ZELQ_CLIENT_PACKAGE": TEST_PACKAGE}
K = "ZELQ_UPDATE_SIGNER_KEYS "
P = "ZELQ_PORTAL_ADDRESS "
S = "ZELQ_UPDATE_SIGNER "

# (settings over a good release build, the message expected)
BAD = [
    ({"ZELQ_PORTAL_ADDRESS": "https://portal.example/app?x=1&zelqapp=1"},
     P + "must have exactly the query ?zelqapp=1, not ?x=1&zelqapp=1"),
    ({"ZELQ_PORTAL_ADDRESS": "https://portal.example/app?zelqapp=1&lang=en"},
     P + "must have exactly the query ?zelqapp=1, not ?zelqapp=1&lang=en"),
    ({"ZELQ_PORTAL_ADDRESS": "https://portal.example/app"}, P + "must have the query ?zelqapp=1 (none given)"),
    ({"ZELQ_PORTAL_ADDRESS": 'https://portal.example/app?zelqapp=1"'},
     P + "must not contain quotes, backslashes or angle brackets"),
    ({"ZELQ_PORTAL_ADDRESS": "https://portal.example/app?zelqapp=1'"},
     P + "must not contain quotes, backslashes or angle brackets"),
    ({"ZELQ_PORTAL_ADDRESS": "https://portal.example/my app?zelqapp=1"},
     P + "must not contain spaces or control characters"),
    ({"ZELQ_PORTAL_ADDRESS": "https://portal.example/app?zelqapp=1#top"}, P + "must not have a fragment"),
    ({"ZELQ_PORTAL_ADDRESS": "http://portal.example/app?zelqapp=1"}, P + "must use https"),
    ({"ZELQ_PORTAL_ADDRESS": "ftp://portal.example/app?zelqapp=1"}, P + "must use https"),
    ({"ZELQ_PORTAL_ADDRESS": "http://127.0.0.1:8780/?zelqapp=1"},
     P + "must use https: plain http is allowed for a loopback portal in development builds only"),
    ({"ZELQ_PORTAL_ADDRESS": "https://ops:secret@portal.example/app?zelqapp=1"},
     P + "must not carry credentials"),
    ({"ZELQ_PORTAL_ADDRESS": "https://портал.example/app?zelqapp=1"},
     P + "must write an international host name in punycode (xn--80awhdgm.example)"),
    ({"ZELQ_PORTAL_ADDRESS": "https://Portal.Example/app?zelqapp=1"},
     P + "must write its host in lower case (portal.example)"),
    ({"ZELQ_PORTAL_ADDRESS": "https://portal.example./app?zelqapp=1"}, P + "must not end its host with a dot"),
    ({"ZELQ_PORTAL_ADDRESS": "https://[2001:DB8::1]/app?zelqapp=1"},
     P + "must write its IPv6 host in canonical form, as the browser reports it: [2001:db8::1], not [2001:DB8::1]"),
    ({"ZELQ_PORTAL_ADDRESS": "https://[2001:db8:0:0:0:0:0:1]:8443/app?zelqapp=1"},
     P + "must write its IPv6 host in canonical form, as the browser reports it: [2001:db8::1]"),
    ({"ZELQ_PORTAL_ADDRESS": "https://192.0.2.010/app?zelqapp=1"},
     P + "must write an IPv4 host as four decimal numbers without leading zeros"),
    ({"ZELQ_PORTAL_ADDRESS": "https://portal.example:0/app?zelqapp=1"},
     P + "has a port that is not a number from 1 to 65535"),
    ({"ZELQ_PORTAL_ADDRESS": "https://xn--zz-/app?zelqapp=1"}, P + "has a punycode label that does not decode"),
    ({"ZELQ_PORTAL_ADDRESS": ""}, "ZELQ_PORTAL_ADDRESS is required for a release build"),
    ({"ZELQ_UPDATE_SIGNER": " "}, S + "must not be blank"),
    ({"ZELQ_UPDATE_SIGNER": SIGNER + " "}, S + "must not begin or end with a space"),
    ({"ZELQ_UPDATE_SIGNER": " " + SIGNER}, S + "must not begin or end with a space"),
    ({"ZELQ_UPDATE_SIGNER": "ZELQ\tOperator"}, S + "must not contain control characters"),
    ({"ZELQ_UPDATE_SIGNER": ""}, "ZELQ_UPDATE_SIGNER is required for a release build"),
    ({"ZELQ_UPDATE_SIGNER_KEYS": ""}, K + "is required for a release build: an update's signer must use a pinned"
                                      " key; give the SHA-256 of the signing certificate's public key"),
    ({"ZELQ_UPDATE_SIGNER_KEYS": PIN.upper()}, K + "must list SHA-256 digests of 64 lower-case hex digits each"),
    ({"ZELQ_UPDATE_SIGNER_KEYS": PIN + ";" + PIN[:-1]}, K + f"must list SHA-256 digests of 64 lower-case hex digits"
                                                        f" each, not '{PIN[:-1]}'"),
    ({"ZELQ_UPDATE_SIGNER_KEYS": PIN + "," + PIN}, K + "must list SHA-256 digests"),  # a CMake list is ';'
    ({"ZELQ_RELEASE": "OFF", "ZELQ_UPDATE_SIGNER_KEYS": PIN + ";" + PIN}, K + "names a key twice"),
    ({"ZELQ_CLIENT_PACKAGE": ""}, "ZELQ_CLIENT_PACKAGE is required for a release build"),
    ({"ZELQ_CLIENT_PACKAGE": "/nonexistent/amneziawg.msi"}, "ZELQ_CLIENT_PACKAGE: no such file"),
    ({"ZELQ_CLIENT_PACKAGE": os.path.join(SOURCE, "README.md")},
     "ZELQ_CLIENT_PACKAGE is not a Windows Installer package"),
    ({"ZELQ_VERSION": "0.3"}, "ZELQ_VERSION must be three numbers joined by dots (like 0.2.1), each without"
                              " leading zeros, not '0.3'"),
    ({"ZELQ_VERSION": "0.2.0.0"}, "ZELQ_VERSION must be three numbers joined by dots"),
    ({"ZELQ_VERSION": "0.02.1"}, "ZELQ_VERSION must be three numbers joined by dots"),
    ({"ZELQ_VERSION": "v0.2.1"}, "ZELQ_VERSION must be three numbers joined by dots"),
    ({"ZELQ_VERSION": "0.2.-1"}, "ZELQ_VERSION must be three numbers joined by dots"),
    ({"ZELQ_RELEASE": "OFF", "ZELQ_VERSION": "1.65536.0"},
     "ZELQ_VERSION must have no number above 65535 (a manifest's version numbers are 16-bit): 1.65536.0"),
    ({"ZELQ_RELEASE": "OFF", "ZELQ_PORTAL_ADDRESS": "http://portal.example/?zelqapp=1"}, P + "must use https"),
    ({"ZELQ_TEST_CLIENT": "failing"}, "ZELQ_TEST_CLIENT is for test builds only"),
    ({"ZELQ_RELEASE": "OFF", "ZELQ_TEST_CLIENT": "failing"}, "ZELQ_TEST_CLIENT chooses a test package: give it without"
                                                             " ZELQ_CLIENT_PACKAGE"),
    ({"ZELQ_RELEASE": "OFF", "ZELQ_CLIENT_PACKAGE": "", "ZELQ_TEST_CLIENT": "broken"},
     "ZELQ_TEST_CLIENT must be one of: failing (a test package whose installation fails); not 'broken'"),
]

WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Client" Language="1033" Version="1.0.0" Manufacturer="Tests"
           UpgradeCode="{{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="c.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="{root}">
        {open}
          <Component Id="Client" Guid="{{1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D}}" Win64="{win64}">
            <File Id="ClientExe" Name="{name}" Source="payload.bin" KeyPath="yes"/>
          </Component>
        {close}
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Client"/></Feature>
  </Product>
</Wix>
"""


def package(folder, name, folders, root="ProgramFiles64Folder"):
    """A Windows Installer package that installs NAME into ROOT\\FOLDERS..."""
    opening = "".join(f'<Directory Id="D{i}" Name="{f}">' for i, f in enumerate(folders))
    closing = "</Directory>" * len(folders)
    wxs = os.path.join(folder, "p.wxs")
    with open(wxs, "w") as f:
        f.write(WXS.format(root=root, open=opening, close=closing, name=name,
                           win64="yes" if root == "ProgramFiles64Folder" else "no"))
    with open(os.path.join(folder, "payload.bin"), "wb") as f:
        f.write(b"MZ not really a program")
    out = os.path.join(folder, f"{name}-{root}-{'-'.join(folders)}.msi")
    arch = "x64" if root == "ProgramFiles64Folder" else "x86"
    subprocess.run(["wixl", "-a", arch, "-o", out, wxs], check=True, cwd=folder, capture_output=True)
    return out


class Settings(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zelq-settings-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def configure(self, settings):
        args = [f"-D{k}={v}" for k, v in settings.items()]
        root = tempfile.mkdtemp(dir=self.tmp)
        # Settings that pass stop at the next step instead of building.
        return build(root, *args, "-DCMAKE_TOOLCHAIN_FILE=/nonexistent/stop-here.cmake")

    def test_each_bad_setting_stops_the_build_naming_its_rule(self):
        for change, message in BAD:
            with self.subTest(change=change):
                code, out = self.configure({**RELEASE, **change})
                self.assertNotEqual(code, 0)
                self.assertIn(flat(message), flat(out))
                self.assertNotIn("Check for working CXX compiler", out)  # stopped before any compiling

    def test_every_broken_rule_is_reported_at_once(self):
        cases = [
            ("host and signer", {"ZELQ_PORTAL_ADDRESS": "https://Portal.example/?zelqapp=1",
                                 "ZELQ_UPDATE_SIGNER": "ZELQ\tOperator"},
             ["must write its host in lower case", S + "must not contain control characters"]),
            ("every rule of the signer", {"ZELQ_UPDATE_SIGNER": ' ZELQ "Ops"\t'},
             [S + "must not contain control characters", S + "must not begin or end with a space",
              S + "must not contain double quotes or backslashes"]),
            ("characters and structure of the address", {"ZELQ_PORTAL_ADDRESS": "https://Portal.example/a b?x=1#top"},
             [P + "must not contain spaces or control characters", P + "must not have a fragment",
              P + "must have exactly the query ?zelqapp=1, not ?x=1"]),
            ("missing settings beside broken ones", {"ZELQ_PORTAL_ADDRESS": "", "ZELQ_CLIENT_PACKAGE": "",
                                                     "ZELQ_UPDATE_SIGNER": SIGNER + " ", "ZELQ_VERSION": "0.3"},
             ["ZELQ_PORTAL_ADDRESS is required for a release build", "ZELQ_CLIENT_PACKAGE is required for a release build",
              S + "must not begin or end with a space", "ZELQ_VERSION must be three numbers"]),
        ]
        for name, change, messages in cases:
            with self.subTest(name):
                code, out = self.configure({**RELEASE, **change})
                self.assertNotEqual(code, 0)
                for message in messages:
                    self.assertIn(flat(message), flat(out))

    def test_a_package_that_does_not_install_the_client_is_refused(self):
        cases = [
            (package(self.tmp, "amneziawg.exe", ["AmneziaWG", "bin"]),
             "installs it into AmneziaWG\\bin under Program Files"),
            (package(self.tmp, "amneziawg.exe", ["AmneziaVPN"]), "installs it into AmneziaVPN under Program Files"),
            (package(self.tmp, "amneziawg.exe", ["AmneziaWG"], root="ProgramFilesFolder"),
             "installs it into AmneziaWG outside the 64-bit Program Files folder"),
            (package(self.tmp, "awg.exe", ["AmneziaWG"]), "does not install amneziawg.exe"),
        ]
        for msi, message in cases:
            with self.subTest(msi=os.path.basename(msi)):
                code, out = self.configure({**RELEASE, "ZELQ_CLIENT_PACKAGE": msi})
                self.assertNotEqual(code, 0)
                self.assertIn(flat("ZELQ_CLIENT_PACKAGE"), out)
                self.assertIn(flat(message), flat(out))
        # The same package made to install where the program looks passes.
        good = package(self.tmp, "amneziawg.exe", ["AmneziaWG"])
        check = subprocess.run(["python3", os.path.join(SOURCE, "scripts", "lib", "zelq_settings.py"), "check",
                                "release=1", f"portal={PORTAL}", f"signer={SIGNER}", f"keys={PIN};{PIN[::-1]}",
                                f"package={good}",
                                "version=65535.0.10"],
                               capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout), (0, ""))

    def test_a_relative_package_path_is_taken_from_where_the_command_runs(self):
        shutil.copyfile(os.path.join(SOURCE, "README.md"), os.path.join(self.tmp, "x.msi"))
        root = tempfile.mkdtemp(dir=self.tmp)
        args = [f"-D{k}={v}" for k, v in {**RELEASE, "ZELQ_CLIENT_PACKAGE": "x.msi"}.items()]
        run = subprocess.run([os.path.join(SOURCE, "scripts", "build"), *args,
                              "-DCMAKE_TOOLCHAIN_FILE=/nonexistent/stop-here.cmake"], capture_output=True, text=True,
                             cwd=self.tmp, env=dict(os.environ, ZELQ_BUILD_ROOT=root))
        self.assertIn(flat(f"not a Windows Installer package: {self.tmp}/x.msi"), flat(run.stdout + run.stderr))


if __name__ == "__main__":
    unittest.main()
