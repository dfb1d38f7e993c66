"""Authenticode signatures of .exe files, checked with osslsigncode, and what
the program compares of the signer's certificate: the subject's common name
and the SHA-256 of its public key (SubjectPublicKeyInfo, as its DER stands).
"""

import hashlib
import os
import subprocess
import tempfile

SYSTEM_ROOTS = "/etc/ssl/certs/ca-certificates.crt"
OID_COMMON_NAME = bytes.fromhex("550403")
OID_SIGNED_DATA = bytes.fromhex("2a864886f70d010702")


class BadDer(Exception):
    pass


def _item(data, at):
    """(tag, item start, content start, content end) of the DER item at `at`."""
    begin = at
    if at + 2 > len(data):
        raise BadDer("truncated")
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or at + count > len(data):
            raise BadDer("bad length")
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    if at + length > len(data):
        raise BadDer("truncated")
    return tag, begin, at, at + length


def _children(data, item):
    """The items inside a constructed item."""
    out = []
    at, end = item[2], item[3]
    while at < end:
        child = _item(data, at)
        out.append(child)
        at = child[3]
    return out


def _content(data, item):
    return data[item[2]:item[3]]


def _text(tag, raw):
    if tag == 0x1E:  # BMPString
        return raw.decode("utf-16-be")
    if tag == 0x1C:  # UniversalString
        return raw.decode("utf-32-be")
    if tag in (0x13, 0x16, 0x1A):  # Printable, IA5, Visible
        return raw.decode("ascii")
    if tag == 0x14:  # T61String: read as Latin-1, like most decoders
        return raw.decode("latin-1")
    return raw.decode("utf-8")


def _common_names(data, name):
    """Every common name in a DER Name, in order."""
    names = []
    for rdn in _children(data, name):
        for attribute in _children(data, rdn):
            parts = _children(data, attribute)
            if len(parts) == 2 and _content(data, parts[0]) == OID_COMMON_NAME:
                names.append(_text(parts[1][0], _content(data, parts[1])))
    return names


def _tbs(data, cert):
    """(serial, issuer, subject) items of a certificate item."""
    fields = _children(data, _children(data, cert)[0])
    if fields and fields[0][0] == 0xA0:  # [0] version
        fields = fields[1:]
    return fields[0], fields[2], fields[4]


def certificate_cn(der):
    """The common names in a DER certificate's subject."""
    return _common_names(der, _tbs(der, _item(der, 0))[2])


def key_pin(der):
    """The SHA-256, in lower-case hex, of a DER certificate's
    SubjectPublicKeyInfo: what ZELQ_UPDATE_SIGNER_KEYS lists."""
    fields = _children(der, _children(der, _item(der, 0))[0])
    if fields and fields[0][0] == 0xA0:
        fields = fields[1:]
    key = fields[5]
    if key[0] != 0x30:
        raise BadDer("no public key")
    return hashlib.sha256(der[key[1]:key[3]]).hexdigest()


def signer_certificate(p7):
    """The first signer's certificate (DER) in a DER PKCS#7 SignedData: the
    signer whose chain Windows judges."""
    oid, explicit = _children(p7, _item(p7, 0))[:2]
    if _content(p7, oid) != OID_SIGNED_DATA:
        raise BadDer("not SignedData")
    parts = _children(p7, _children(p7, explicit)[0])
    certs = next((p for p in parts if p[0] == 0xA0), None)
    infos = parts[-1]
    if certs is None or infos[0] != 0x31:
        raise BadDer("no certificates or no signer")
    issuer, serial = _children(p7, _children(p7, _children(p7, infos)[0])[1])
    want = (p7[issuer[1]:issuer[3]], p7[serial[1]:serial[3]])
    for cert in _children(p7, certs):
        c_serial, c_issuer, c_subject = _tbs(p7, cert)
        if (p7[c_issuer[1]:c_issuer[3]], p7[c_serial[1]:c_serial[3]]) == want:
            return p7[cert[1]:cert[3]]
    raise BadDer("signer certificate not included")


def _run(args):
    return subprocess.run(args, capture_output=True, text=True, errors="replace")


def verify(path, roots):
    """Findings about the file's Authenticode signature (empty when it is valid
    and chains to one of `roots`), and the signer's certificate (DER, or None
    when there is none to read)."""
    with tempfile.TemporaryDirectory() as tmp:
        # A timestamp may come from a public service even when the signer's
        # root is a private one: its chain may end in either.
        tsa_roots = os.path.join(tmp, "tsa-roots.pem")
        with open(tsa_roots, "wb") as out:
            for bundle in dict.fromkeys((roots, SYSTEM_ROOTS)):
                if os.path.isfile(bundle):
                    with open(bundle, "rb") as f:
                        out.write(f.read().rstrip(b"\n") + b"\n")
        run = _run(["osslsigncode", "verify", "-in", path, "-CAfile", roots, "-TSA-CAfile", tsa_roots,
                    "-ignore-cdp"])
    text = run.stdout + run.stderr
    if "Unable to extract existing signature" in text or "No signature found" in text:
        return ["unsigned: the file carries no Authenticode signature"], None
    if run.returncode != 0 and ("MISMATCH" in text):
        return ["tampered: the file's contents do not match its signature"], None
    certificate = None
    with tempfile.TemporaryDirectory() as tmp:
        sig = os.path.join(tmp, "sig.p7")
        ex = _run(["osslsigncode", "extract-signature", "-in", path, "-out", sig])
        if ex.returncode == 0:
            try:
                with open(sig, "rb") as f:
                    certificate = signer_certificate(f.read())
                certificate_cn(certificate)
                key_pin(certificate)
            except (BadDer, UnicodeError, IndexError, ValueError):
                return ["unreadable signature: no signer certificate found in it"], None
    if run.returncode != 0:
        reason = next((line.split("Verify error:", 1)[1].strip() for line in text.splitlines()
                       if "Verify error:" in line), "signature verification failed")
        return [f"untrusted: the signature does not verify against the trusted roots {roots} ({reason})"], certificate
    return [], certificate
