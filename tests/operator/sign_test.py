"""scripts/sign and scripts/check-update on real builds: the release build of
builds_test.py and the development build made after it. Certificates are made
here, for this run only."""
import http.server
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

from support.ops import DEV_EXE, PORTAL, RELEASE_EXE, SIGNER, SIGNER_KEY, flat, script, sha256, signer_pin
from support.pins import certificate_pin

KEYS = tempfile.mkdtemp(prefix="zelq-sign-")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def root_ca(name, subject):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30", "-subj", f"/CN={subject}",
            "-keyout", f"{KEYS}/{name}.key", "-out", f"{KEYS}/{name}.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def issue(name, subject, ca, usage="codeSigning", key=None):
    """A certificate for a new key, or for `key` (a key file) when given."""
    if key:
        shutil.copyfile(key, f"{KEYS}/{name}.key")
        openssl("req", "-new", "-key", f"{KEYS}/{name}.key", "-sha256", "-subj", subject, "-out", f"{KEYS}/{name}.csr")
    else:
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-subj", subject,
                "-keyout", f"{KEYS}/{name}.key", "-out", f"{KEYS}/{name}.csr")
    with open(f"{KEYS}/{name}.ext", "w") as f:
        f.write(f"basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,{usage}\n")
    openssl("x509", "-req", "-sha256", "-days", "30", "-in", f"{KEYS}/{name}.csr", "-CA", f"{KEYS}/{ca}.pem",
            "-CAkey", f"{KEYS}/{ca}.key", "-set_serial", "0x" + os.urandom(8).hex(), "-extfile", f"{KEYS}/{name}.ext",
            "-out", f"{KEYS}/{name}.pem")


def osslsign(name, source, target):
    """Signed with osslsigncode directly: what scripts/sign would refuse to make."""
    with open(f"{KEYS}/{name}-chain.pem", "wb") as out:
        for part in (f"{KEYS}/{name}.pem", f"{KEYS}/root.pem"):
            with open(part, "rb") as f:
                out.write(f.read())
    subprocess.run(["osslsigncode", "sign", "-certs", f"{KEYS}/{name}-chain.pem", "-key", f"{KEYS}/{name}.key",
                    "-h", "sha256", "-in", source, "-out", target], check=True, capture_output=True)
    return target


def patched(source, target, old, new):
    """A copy of a file with one run of bytes changed, same length."""
    assert len(old) == len(new)
    with open(source, "rb") as f:
        data = f.read()
    assert data.count(old) == 1
    with open(target, "wb") as f:
        f.write(data.replace(old, new))
    return target


def rewrite_block(source, target, field, old, new):
    """A copy of a build whose build-information field says otherwise (same
    length, so the file stays a valid program): another portal or version
    without one more full build."""
    assert len(old) == len(new)
    with open(source, "rb") as f:
        data = f.read()
    line = f"\n{field}={old}\n".encode()
    assert data.count(line) == 1
    with open(target, "wb") as f:
        f.write(data.replace(line, f"\n{field}={new}\n".encode()))
    return target


def console(source, target):
    """A copy of a build marked as a console program."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    pe = int.from_bytes(data[0x3C:0x40], "little")
    data[pe + 24 + 68:pe + 24 + 70] = (3).to_bytes(2, "little")
    with open(target, "wb") as f:
        f.write(data)
    return target


def key_of(name):
    """The pin of a test certificate's key."""
    return certificate_pin(f"{KEYS}/{name}.pem")


class TimeStampAuthority:
    """An RFC 3161 time-stamping service on 127.0.0.1 made with `openssl ts`."""

    def __init__(self):
        issue("tsa", "/CN=ZELQ Test TSA", "root", usage="timeStamping")
        with open(f"{KEYS}/tsa.cnf", "w") as f:
            f.write(f"[tsa]\ndefault_tsa = t\n[t]\nserial = {KEYS}/tsa.serial\nsigner_digest = sha256\n"
                    "default_policy = 1.2.3.4.1\ndigests = sha256\naccuracy = secs:1\nordering = no\n"
                    "tsa_name = no\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n")
        with open(f"{KEYS}/tsa.serial", "w") as f:
            f.write("01\n")
        self.requests = 0
        tsa = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                with tempfile.TemporaryDirectory() as tmp:
                    with open(f"{tmp}/q", "wb") as f:
                        f.write(query)
                    openssl("ts", "-reply", "-config", f"{KEYS}/tsa.cnf", "-queryfile", f"{tmp}/q",
                            "-signer", f"{KEYS}/tsa.pem", "-inkey", f"{KEYS}/tsa.key", "-chain", f"{KEYS}/root.pem",
                            "-out", f"{tmp}/r")
                    with open(f"{tmp}/r", "rb") as f:
                        reply = f.read()
                tsa.requests += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def setUpModule():
    root_ca("root", "ZELQ Operator Test Root")
    root_ca("rogue", "ZELQ Rogue Root")
    issue("signer", f"/O=ZELQ tests/CN={SIGNER}", "root", key=SIGNER_KEY)  # the key the release build pins
    issue("other", "/CN=ZELQ Someone Else", "root")
    issue("impostor", f"/CN={SIGNER}", "rogue")
    issue("unpinned", f"/CN={SIGNER}", "root")  # the right name and root, a key the build does not pin
    openssl("pkcs12", "-export", "-in", f"{KEYS}/signer.pem", "-inkey", f"{KEYS}/signer.key",
            "-certfile", f"{KEYS}/root.pem", "-out", f"{KEYS}/signer.p12", "-passout", "pass:correct horse")
    with open(f"{KEYS}/password", "w") as f:
        f.write("correct horse\n")


def tearDownModule():
    shutil.rmtree(KEYS, ignore_errors=True)


def check(path, *extra, against=(RELEASE_EXE,)):
    replaced = [a for exe in against for a in ("--against", exe)]
    return script("check-update", path, "--roots", f"{KEYS}/root.pem", *replaced, *extra)


def newer(target):
    """The release build as its next version, 0.2.1 (the same code)."""
    return rewrite_block(RELEASE_EXE, target, "version", "0.2.0", "0.2.1")


class Sign(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(dir=KEYS)

    def test_signed_release_is_accepted_by_check_update(self):
        build = newer(f"{self.tmp}/zelq-0.2.1.exe")
        for how in (["--cert", f"{KEYS}/signer.pem", "--key", f"{KEYS}/signer.key", "--chain", f"{KEYS}/root.pem"],
                    ["--pkcs12", f"{KEYS}/signer.p12", "--password-file", f"{KEYS}/password"]):
            with self.subTest(how=how[0]):
                out_file = f"{self.tmp}/zelq{how[0]}.exe"
                before = sha256(build)
                code, out = script("sign", build, *how, "--out", out_file)
                self.assertEqual(code, 0, out)
                self.assertEqual(sha256(build), before)  # --out leaves the build alone
                self.assertIn(f"SHA-256 {sha256(out_file)}", flat(out))
                self.assertIn(f"size {os.path.getsize(out_file)} bytes", flat(out))
                self.assertIn(f"key {signer_pin()}", flat(out))
                code, out = check(out_file)
                self.assertEqual(code, 0, out)
                self.assertEqual(len(out.splitlines()), 1, out)
                self.assertTrue(out.startswith(f"accepted: {out_file}: release 0.2.1, portal {PORTAL},"
                                               f' signed by "{SIGNER}" with the key {signer_pin()}'), out)

    def test_a_key_the_build_does_not_pin_is_refused_unless_retired(self):
        exe = f"{self.tmp}/zelq.exe"
        shutil.copyfile(RELEASE_EXE, exe)
        before = sha256(exe)
        unpinned = ["--cert", f"{KEYS}/unpinned.pem", "--key", f"{KEYS}/unpinned.key", "--chain", f"{KEYS}/root.pem"]
        code, out = script("sign", exe, *unpinned)
        self.assertEqual(code, 1, out)
        self.assertIn(flat(f"sign: the certificate's key (SHA-256 {key_of('unpinned')}) is not among the keys {exe}"
                           f" pins ({signer_pin()})"), flat(out))
        self.assertIn("--retire-signing-key", out)
        self.assertEqual(sha256(exe), before)
        code, out = script("sign", exe, *unpinned, "--retire-signing-key")
        self.assertEqual(code, 0, out)
        self.assertIn(f"key {key_of('unpinned')} (not pinned by this build", flat(out))
        self.assertNotEqual(sha256(exe), before)

    def test_signs_in_place_with_a_timestamp(self):
        tsa = TimeStampAuthority()
        exe = newer(f"{self.tmp}/zelq.exe")
        code, out = script("sign", exe, "--cert", f"{KEYS}/signer.pem", "--key", f"{KEYS}/signer.key",
                           "--chain", f"{KEYS}/root.pem", "--timestamp", tsa.url)
        tsa.server.shutdown()
        self.assertEqual(code, 0, out)
        self.assertIn(f"timestamped by {tsa.url}", out)
        self.assertEqual(tsa.requests, 1)
        verify = subprocess.run(["osslsigncode", "verify", "-in", exe, "-CAfile", f"{KEYS}/root.pem",
                                 "-TSA-CAfile", f"{KEYS}/root.pem"], capture_output=True, text=True)
        self.assertIn("Timestamp Server Signature verification: ok", verify.stdout)
        code, out = check(exe)
        self.assertEqual(code, 0, out)

    def test_an_unreachable_timestamp_server_is_named_in_one_line(self):
        with socket.socket() as s:  # a port where nothing listens
            s.bind(("127.0.0.1", 0))
            url = f"http://127.0.0.1:{s.getsockname()[1]}/"
        exe = f"{self.tmp}/zelq.exe"
        shutil.copyfile(RELEASE_EXE, exe)
        before = sha256(exe)
        code, out = script("sign", exe, "--cert", f"{KEYS}/signer.pem", "--key", f"{KEYS}/signer.key",
                           "--timestamp", url)
        self.assertEqual(code, 1)
        self.assertEqual(out.strip().splitlines(),
                         [f"sign: the timestamp server {url} could not be reached (connection refused); nothing was"
                          " signed: check the address and this machine's network, or leave out --timestamp"])
        self.assertEqual(sha256(exe), before)

    def test_refusals(self):
        cases = [
            ([DEV_EXE, "--cert", f"{KEYS}/signer.pem", "--key", f"{KEYS}/signer.key"],
             "is a development build: only release builds are signed"),
            ([RELEASE_EXE, "--cert", f"{KEYS}/other.pem", "--key", f"{KEYS}/other.key"],
             f'the certificate\'s common name is "ZELQ Someone Else", but {RELEASE_EXE} accepts updates signed by'
             f' "{SIGNER}" only'),
            ([RELEASE_EXE, "--pkcs12", f"{KEYS}/signer.p12"], "cannot read the certificate"),  # no password
            ([RELEASE_EXE, "--cert", f"{KEYS}/signer.pem"], "give --pkcs12 FILE, or --cert PEM and --key PEM"),
        ]
        before = sha256(RELEASE_EXE), sha256(DEV_EXE)
        for args, message in cases:
            with self.subTest(message=message):
                code, out = script("sign", *args)
                self.assertNotEqual(code, 0)
                self.assertIn(message, out)
        self.assertEqual((sha256(RELEASE_EXE), sha256(DEV_EXE)), before)


class CheckUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(dir=KEYS)
        t = cls.tmp
        cls.signed = osslsign("signer", RELEASE_EXE, f"{t}/signed.exe")
        with open(cls.signed, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 3] ^= 0xFF
        cls.tampered = f"{t}/tampered.exe"
        with open(cls.tampered, "wb") as f:
            f.write(data)
        cls.other = osslsign("other", RELEASE_EXE, f"{t}/other.exe")
        cls.untrusted = osslsign("impostor", RELEASE_EXE, f"{t}/untrusted.exe")
        cls.dev = osslsign("signer", DEV_EXE, f"{t}/dev.exe")
        elsewhere = PORTAL.replace("portal.example", "portal.another")
        cls.elsewhere = osslsign("signer", rewrite_block(RELEASE_EXE, f"{t}/e.exe", "portal", PORTAL, elsewhere),
                                 f"{t}/elsewhere.exe")
        cls.older = osslsign("signer", rewrite_block(RELEASE_EXE, f"{t}/o.exe", "version", "0.2.0", "0.1.9"),
                             f"{t}/older.exe")
        cls.same = osslsign("signer", RELEASE_EXE, f"{t}/same.exe")
        cls.newer = osslsign("signer", newer(f"{t}/n.exe"), f"{t}/newer.exe")
        cls.unpinned = osslsign("unpinned", newer(f"{t}/n.exe"), f"{t}/unpinned.exe")
        cls.no_block = osslsign("signer", patched(newer(f"{t}/n.exe"), f"{t}/b.exe", b"ZELQ-BUILD-INFO-BEGIN",
                                                  b"ZELQ-BUILD-INFO-BEGAN"), f"{t}/no-block.exe")
        cls.console = osslsign("signer", console(newer(f"{t}/n.exe"), f"{t}/c.exe"), f"{t}/console.exe")
        # The release build as a build made before keys were pinned carries it.
        pin_line = f"signer-keys={signer_pin()}\n".encode()
        with open(RELEASE_EXE, "rb") as f:
            data = f.read()
        cls.before_pins = f"{t}/before-pins.exe"
        with open(cls.before_pins, "wb") as f:
            f.write(data.replace(pin_line, b""))

    def test_failures_one_line_each(self):
        not_newer = "update refused: version 0.2.0 is not newer than 0.2.0"
        cases = [
            (RELEASE_EXE, ["unsigned: the file carries no Authenticode signature", not_newer]),
            (self.tampered, ["tampered: the file's contents do not match its signature", not_newer]),
            (self.other, ['another signer: signed by "ZELQ Someone Else"; the replaced build accepts only'
                          f' "{SIGNER}"', f"another key: signed with the key {key_of('other')}", not_newer]),
            (self.untrusted, [f"untrusted: the signature does not verify against the trusted roots {KEYS}/root.pem",
                              f"another key: signed with the key {key_of('impostor')}", not_newer]),
            (self.dev, ["a development build: publish release builds only (it points at"
                        " http://127.0.0.1:8780/?zelqapp=1)",
                        "update refused: a development build, and this is a release build",
                        "another portal: http://127.0.0.1:8780/?zelqapp=1, not the replaced build's"]),
            (self.elsewhere, [not_newer, "another portal: https://portal.another/app?zelqapp=1, not the replaced"
                              f" build's {PORTAL} (--allow-portal-change to publish it anyway)"]),
            (self.same, [not_newer]),
            (self.older, ["update refused: version 0.1.9 is not newer than 0.2.0"]),
            (self.unpinned, [f"another key: signed with the key {key_of('unpinned')}; the replaced build accepts only"
                             f" {signer_pin()}"]),
            (self.no_block, [f"download failed verification: not a ZELQ program"]),
            (self.console, ["download failed verification: not a ZELQ program: not a windowed program"]),
        ]
        for path, findings in cases:
            with self.subTest(file=os.path.basename(path)):
                code, out = check(path)
                self.assertEqual(code, 1, out)
                lines = out.splitlines()
                self.assertEqual(len(lines), len(findings), out)
                for line, finding in zip(lines, findings):
                    self.assertTrue(line.startswith(finding), out)

    def test_untrusted_against_the_system_roots(self):
        code, out = script("check-update", self.newer, "--against", RELEASE_EXE)
        self.assertEqual(code, 1)
        self.assertIn("untrusted: the signature does not verify against the trusted roots"
                      " /etc/ssl/certs/ca-certificates.crt", out)

    def test_portal_change_only_when_allowed(self):
        elsewhere = osslsign("signer", rewrite_block(newer(f"{self.tmp}/n.exe"), f"{self.tmp}/e.exe", "portal", PORTAL,
                                                     PORTAL.replace("portal.example", "portal.another")),
                             f"{self.tmp}/elsewhere-0.2.1.exe")
        code, out = check(elsewhere)
        self.assertEqual(code, 1, out)
        code, out = check(elsewhere, "--allow-portal-change")
        self.assertEqual(code, 0, out)
        lines = out.splitlines()
        self.assertIn(f"warning: portal changes from {PORTAL} to https://portal.another/app?zelqapp=1", lines)
        self.assertEqual(len([l for l in lines if l.startswith("accepted: ")]), 1, out)

    def test_every_replaced_build_must_take_it(self):
        # Against a build made before keys were pinned, only the name counts,
        # and the check says so; against two builds, each must take it.
        code, out = check(self.unpinned, against=(self.before_pins,))
        self.assertEqual(code, 0, out)
        self.assertIn(f"note: {self.before_pins} was built before signer keys were pinned: against it only the"
                      " signer's common name is checked", out.splitlines())
        code, out = check(self.newer, against=(RELEASE_EXE, self.before_pins))
        self.assertEqual(code, 0, out)
        self.assertTrue(any(l.startswith(f"accepted: {self.newer}: release 0.2.1") for l in out.splitlines()), out)
        self.assertIn(f"replaces {RELEASE_EXE}, {self.before_pins};", out)
        code, out = check(self.unpinned, against=(RELEASE_EXE, self.before_pins))
        self.assertEqual(code, 1, out)
        self.assertEqual(out.splitlines(), [f"against {RELEASE_EXE}: another key: signed with the key"
                                            f" {key_of('unpinned')}; the replaced build accepts only {signer_pin()}"])
        code, out = check(self.newer, against=(RELEASE_EXE, self.newer))
        self.assertEqual(code, 1, out)
        self.assertEqual(out.splitlines(), [f"against {self.newer}: update refused: version 0.2.1 is not newer than"
                                            " 0.2.1"])

    def test_bad_command_lines(self):
        for args, message in ((["--roots"], "--roots needs a value"), ([], "no file to check"),
                              ([self.newer], "--against is required: give the published zelq.exe that users run"),
                              ([self.signed, "--against", f"{self.tmp}/none.exe"], "no such file (replaced build)"),
                              ([self.signed, "--against", f"{KEYS}/root.pem"], "carries no build information")):
            with self.subTest(args=args):
                code, out = script("check-update", *args)
                self.assertNotEqual(code, 0)
                self.assertIn(message, out)


if __name__ == "__main__":
    unittest.main()
