"""Rules for the build settings of zelq.exe, and the build-information block
that every build carries.

The rules are checked when a build is configured (cmake/settings.cmake runs
`python3 scripts/lib/zelq_settings.py check ...`); scripts/sign,
scripts/check-update and scripts/build read the block back from an .exe.
"""

import hashlib
import ipaddress
import os
import re
import subprocess
import sys
import tempfile

# The block in the program's read-only data: one line per field between the two
# marker lines (see cmake/build_info.cpp.in).
BLOCK_BEGIN = b"\nZELQ-BUILD-INFO-BEGIN\n"
BLOCK_END = b"ZELQ-BUILD-INFO-END\n"
FIELDS = ("profile", "version", "portal", "signer")
# Builds made before the signer's key was pinned carry no such line.
KEYS_FIELD = "signer-keys"
KEY_PIN = re.compile(r"[0-9a-f]{64}")

LOOPBACK_HTTP = re.compile(r"^http://(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|localhost|\[::1\])(:\d+)?(/|\?)")


class Refused(Exception):
    """A setting broke a rule; the text names the setting and the rule."""


# ---------------------------------------------------------------- address

def _check_host(host):
    """The host exactly as the browser reports it in a page's origin, since the
    program compares the two as they are (lower-cased, trailing dot kept)."""
    if host == "":
        return "has no host"
    if host.startswith("["):
        if not host.endswith("]"):
            return "has an IPv6 host without its closing ']'"
        literal = host[1:-1]
        if "%" in literal:
            return "must not name an IPv6 zone (%25...) in its host"
        try:
            canonical = str(ipaddress.IPv6Address(literal))
        except ValueError:
            return f"has an IPv6 host that is not an IPv6 address: {host}"
        if canonical != literal:
            return f"must write its IPv6 host in canonical form, as the browser reports it: [{canonical}], not {host}"
        return None
    if any(ord(c) > 0x7F for c in host):
        try:
            ascii_form = host.encode("idna").decode("ascii").lower()
            hint = f" ({ascii_form})"
        except UnicodeError:
            hint = ""
        return f"must write an international host name in punycode{hint}: the browser reports the host that way"
    if "%" in host:
        return "must not percent-escape its host"
    if host != host.lower():
        return f"must write its host in lower case ({host.lower()}): the browser reports the host that way"
    if host.endswith("."):
        return "must not end its host with a dot"
    labels = host.split(".")
    # Anything that could read as a number is taken by the browser as an IPv4
    # address and rewritten to dotted decimal.
    if re.fullmatch(r"[0-9]+|0x[0-9a-f]*", labels[-1]):
        try:
            canonical = str(ipaddress.IPv4Address(host))
        except ValueError:
            canonical = None
        if canonical != host:
            return ("must write an IPv4 host as four decimal numbers without leading zeros"
                    f" (like 192.0.2.1), not {host}")
        return None
    for label in labels:
        if label == "":
            return "has an empty label in its host"
        if len(label) > 63:
            return "has a host label longer than 63 characters"
        if not re.fullmatch(r"[a-z0-9_-]+", label):
            return f"has a character that a host name cannot hold in {label!r}"
        if label.startswith("xn--"):
            try:
                label.encode("ascii").decode("idna")
            except UnicodeError:
                return f"has a punycode label that does not decode: {label}"
    return None


def check_portal(address, release):
    """Every rule the address breaks: the character rules, then the first
    fault of its structure (later parts cannot be read past that one)."""
    name = "ZELQ_PORTAL_ADDRESS"
    if address == "":
        return []  # the caller decides whether it may be empty
    problems = []
    if any(c.isspace() or ord(c) < 0x20 or ord(c) == 0x7F for c in address):
        problems.append(f"{name} must not contain spaces or control characters")
    if any(c in "\"'`\\<>" for c in address):
        problems.append(f"{name} must not contain quotes, backslashes or angle brackets")
    if "#" in address:
        problems.append(f"{name} must not have a fragment (#...)")
        address = address.split("#", 1)[0]
    structure = _check_portal_structure(address, release)
    if structure:
        problems.append(structure)
    return problems


def _check_portal_structure(address, release):
    name = "ZELQ_PORTAL_ADDRESS"
    if address.startswith("https://"):
        rest = address[len("https://"):]
    elif LOOPBACK_HTTP.match(address) and not release:
        rest = address[len("http://"):]
    elif LOOPBACK_HTTP.match(address):
        return f"{name} must use https: plain http is allowed for a loopback portal in development builds only"
    else:
        return f"{name} must use https (https://HOST/PATH?zelqapp=1)"
    end = min([i for i in (rest.find("/"), rest.find("?")) if i >= 0], default=len(rest))
    authority, tail = rest[:end], rest[end:]
    if "@" in authority:
        return f"{name} must not carry credentials (user name or password before '@')"
    if "?" not in tail:
        return f"{name} must have the query ?zelqapp=1 (none given)"
    query = tail[tail.index("?"):]
    if query != "?zelqapp=1":
        return f"{name} must have exactly the query ?zelqapp=1, not {query}"
    host, port = authority, None
    if authority.startswith("["):
        close = authority.find("]")
        if close >= 0 and authority[close + 1:].startswith(":"):
            host, port = authority[:close + 1], authority[close + 2:]
    elif ":" in authority:
        host, port = authority.split(":", 1)
    if port is not None and not (re.fullmatch(r"[0-9]{1,5}", port) and 1 <= int(port) <= 65535):
        return f"{name} has a port that is not a number from 1 to 65535: {port!r}"
    problem = _check_host(host)
    if problem:
        return f"{name} {problem}"
    return None


# ----------------------------------------------------------------- signer

def check_signer(signer):
    """Every rule the signer name breaks."""
    name = "ZELQ_UPDATE_SIGNER"
    if signer == "":
        return []
    if signer.strip() == "":
        return [f"{name} must not be blank"]
    problems = []
    if any(ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 for c in signer):
        problems.append(f"{name} must not contain control characters")
    if signer != signer.strip():
        problems.append(f"{name} must not begin or end with a space: it must equal the certificate's common name exactly")
    if '"' in signer or "\\" in signer:
        problems.append(f"{name} must not contain double quotes or backslashes")
    if len(signer) > 64:
        problems.append(f"{name} is longer than the 64 characters a certificate's common name can hold")
    return problems


def check_keys(keys, release):
    """The pins of the signer's key: a CMake list of SHA-256 digests."""
    name = "ZELQ_UPDATE_SIGNER_KEYS"
    pins = [k for k in keys.split(";") if k != ""]
    if not pins:
        if release:
            return [f"{name} is required for a release build: an update's signer must use a pinned key; give the"
                    " SHA-256 of the signing certificate's public key (openssl x509 -in CERT -pubkey -noout"
                    " | openssl pkey -pubin -outform DER | sha256sum), several separated by ';'"]
        return []
    bad = [k for k in pins if not KEY_PIN.fullmatch(k)]
    problems = [f"{name} must list SHA-256 digests of 64 lower-case hex digits each, not {k!r}" for k in bad]
    if len(set(pins)) != len(pins):
        problems.append(f"{name} names a key twice")
    return problems


# ---------------------------------------------------------------- version

VERSION_PART = r"(0|[1-9][0-9]*)"


def check_version(version):
    """The version a build carries: three numbers, as an application
    manifest's first three (each a 16-bit number), written without leading
    zeros so that each version has one spelling."""
    name = "ZELQ_VERSION"
    if version == "":
        return None  # the sources' version
    if not re.fullmatch(rf"{VERSION_PART}\.{VERSION_PART}\.{VERSION_PART}", version):
        return (f"{name} must be three numbers joined by dots (like 0.2.1), each without leading zeros,"
                f" not {version!r}")
    big = [p for p in version.split(".") if int(p) > 65535]
    if big:
        return f"{name} must have no number above 65535 (a manifest's version numbers are 16-bit): {version}"
    return None


def check_required(release, portal, signer, package):
    if not release:
        return []
    needed = [
        (portal, "ZELQ_PORTAL_ADDRESS is required for a release build (https://HOST/PATH?zelqapp=1)"),
        (signer, "ZELQ_UPDATE_SIGNER is required for a release build (the code-signing certificate's common name)"),
        (package, "ZELQ_CLIENT_PACKAGE is required for a release build: the path of amneziawg-amd64-2.0.0.msi"),
    ]
    return [text for value, text in needed if value == ""]


TEST_CLIENTS = {"failing": "a test package whose installation fails"}


def check_test_client(choice, release, package):
    name = "ZELQ_TEST_CLIENT"
    if choice == "":
        return None
    if release:
        return f"{name} is for test builds only: a release build carries the real client package"
    if package:
        return f"{name} chooses a test package: give it without ZELQ_CLIENT_PACKAGE"
    if choice not in TEST_CLIENTS:
        kinds = ", ".join(f"{k} ({v})" for k, v in TEST_CLIENTS.items())
        return f"{name} must be one of: {kinds}; not {choice!r}"
    return None


# ---------------------------------------------------------------- package

def read_table(package, table):
    """Rows of one table of a Windows Installer database, as dicts."""
    with tempfile.TemporaryDirectory() as tmp:
        run = subprocess.run(["msiinfo", "export", package, table], capture_output=True, cwd=tmp)
    if run.returncode != 0:
        raise Refused(f"cannot read the {table} table: "
                      + (run.stderr.decode(errors="replace").strip() or f"msiinfo exit {run.returncode}"))
    lines = run.stdout.decode("utf-8", errors="replace").split("\r\n")
    if len(lines) < 3:
        return []
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def _long_name(field):
    """The target long name of a FileName or DefaultDir field
    ([short|]long[:[short|]source])."""
    target = field.split(":", 1)[0]
    return target.split("|")[-1]


def check_package(path):
    name = "ZELQ_CLIENT_PACKAGE"
    if not os.path.isfile(path):
        return f"{name}: no such file: {path}"
    with open(path, "rb") as f:
        magic = f.read(8)
    if magic != bytes.fromhex("d0cf11e0a1b11ae1"):
        return f"{name} is not a Windows Installer package: {path}"
    try:
        files = read_table(path, "File")
        components = {row["Component"]: row for row in read_table(path, "Component")}
        directories = {row["Directory"]: row for row in read_table(path, "Directory")}
    except (Refused, KeyError) as e:
        return f"{name} is not a readable Windows Installer package ({e}): {path}"
    clients = [row for row in files if _long_name(row.get("FileName", "")).lower() == "amneziawg.exe"]
    if not clients:
        return f"{name} does not install amneziawg.exe: {path}"
    places = []
    for row in clients:
        component = components.get(row.get("Component_", ""))
        folder = component.get("Directory_") if component else None
        names = []
        seen = set()
        while folder and folder not in seen and folder != "ProgramFiles64Folder":
            seen.add(folder)
            entry = directories.get(folder)
            if entry is None:
                break
            parent = entry.get("Directory_Parent") or None
            leaf = _long_name(entry.get("DefaultDir", ""))
            if parent and leaf not in (".", ""):  # the root's name (SourceDir) is no folder
                names.append(leaf)
            folder = parent
        if folder == "ProgramFiles64Folder" and [n.lower() for n in names] == ["amneziawg"]:
            return None
        places.append("\\".join(reversed(names)) + (" under Program Files" if folder == "ProgramFiles64Folder"
                                                     else " outside the 64-bit Program Files folder"))
    return (f"{name} must install amneziawg.exe into an AmneziaWG folder under the 64-bit Program Files folder"
            f" (ProgramFiles64Folder\\AmneziaWG); it installs it into {', '.join(places)}")


# ------------------------------------------------------- build info block

# What the program takes for a build of itself (core/update_file.h, with the
# same rules and texts): the PE headers, then one block read by these rules.
HEADER_REACH = 4096
BLOCK_REACH = 4096


def image_problem(data):
    """Why `data` is not a 64-bit windowed Windows program, or None."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return "not a Windows program"
    pe = int.from_bytes(data[0x3C:0x40], "little")
    if pe > HEADER_REACH or len(data) < pe + 24 + 70 or data[pe:pe + 4] != b"PE\0\0":
        return "not a Windows program"
    machine = int.from_bytes(data[pe + 4:pe + 6], "little")
    optional_size = int.from_bytes(data[pe + 20:pe + 22], "little")
    characteristics = int.from_bytes(data[pe + 22:pe + 24], "little")
    optional = pe + 24
    if optional_size < 70:
        return "not a Windows program"
    if int.from_bytes(data[optional:optional + 2], "little") != 0x20B or machine != 0x8664:
        return "not a 64-bit x64 program"
    if characteristics & 0x2000 or not characteristics & 0x0002:
        return "a DLL, not a program"
    if int.from_bytes(data[optional + 68:optional + 70], "little") != 2:
        return "not a windowed program"
    return None


def block_fields(data):
    """The fields of the one block in `data`, in order, as (name, value)
    bytes; or raise Refused with the program's reason."""
    start = data.find(BLOCK_BEGIN)
    if start < 0:
        raise Refused("no build information")
    if data.find(BLOCK_BEGIN, start + 1) >= 0:
        raise Refused("more than one build-information block")
    rest = data[start + len(BLOCK_BEGIN):start + len(BLOCK_BEGIN) + BLOCK_REACH]
    end = rest.find(BLOCK_END)
    if end < 0:
        raise Refused("broken build information")
    fields = []
    body = rest[:end]
    for line in body.split(b"\n")[:-1] if body.endswith(b"\n") else body.split(b"\n") if body else []:
        name, eq, value = line.partition(b"=")
        if not eq or not name:
            raise Refused("broken build information")
        fields.append((name, value))
    names = [n for n, _ in fields]
    if b"profile" not in names or b"version" not in names:
        raise Refused("broken build information")
    return fields


def parse_version(text):
    """The three numbers of a version, or None (the rule of ZELQ_VERSION)."""
    if check_version(text) is not None or text == "":
        return None
    return tuple(int(p) for p in text.split("."))


def profile_words(profile):
    return f"a {profile} build"


def update_refusal(data, profile, version):
    """The text the program sends when it refuses `data` as an update of a
    running build of PROFILE and VERSION, or None when it takes it."""
    refused = "download failed verification: "
    problem = image_problem(data)
    if problem:
        return refused + "not a ZELQ program: " + problem
    try:
        fields = block_fields(data)
    except Refused as e:
        return refused + ("not a ZELQ program" if str(e) == "no build information" else str(e))
    first = {}
    for name, value in fields:
        first.setdefault(name, value)
    theirs, given = first[b"profile"], first[b"version"]
    newer = parse_version(given.decode("utf-8", errors="replace")) if given.isascii() else None
    if newer is None:
        return refused + "broken build information"
    if theirs != profile.encode():
        shown = theirs.decode("utf-8", errors="replace")
        return f"update refused: {profile_words(shown)}, and this is {profile_words(profile)}"
    running = parse_version(version)
    if running is None or newer <= running:
        return f"update refused: version {given.decode()} is not newer than {version}"
    return None


def read_block(exe):
    """The build-information fields of an .exe, or raise Refused."""
    try:
        with open(exe, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Refused(f"cannot read {exe}: {e.strerror}")
    try:
        pairs = block_fields(data)
    except Refused as e:
        if str(e) == "no build information":
            raise Refused(f"{exe} is not a zelq.exe build: it carries no build information")
        if str(e) == "more than one build-information block":
            raise Refused(f"{exe} carries more than one build-information block")
        raise Refused(f"{exe} has a broken build-information block")
    fields = {}
    for name, value in pairs:
        fields.setdefault(name.decode("utf-8", errors="replace"), value.decode("utf-8", errors="replace"))
    if any(k not in fields for k in FIELDS):
        raise Refused(f"{exe} has a broken build-information block")
    return fields


def pinned_keys(fields):
    """The signer keys a build pins, or None for a build made before pins."""
    if KEYS_FIELD not in fields:
        return None
    return [k for k in fields[KEYS_FIELD].split(",") if k]


def version_key(version):
    return tuple(int(p) for p in version.split(".")) if re.fullmatch(r"\d+(\.\d+)*", version) else ()


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 16), b""):
            h.update(chunk)
    return h.hexdigest(), os.path.getsize(path)


def summary(exe, package):
    info = read_block(exe)
    digest, size = file_digest(package)
    exe_digest, exe_size = file_digest(exe)
    return "\n".join([
        f"built {exe} ({info['profile']} build)",
        f"  portal address  {info['portal']}",
        f"  update signer   {info['signer']}",
        *[f"  signer key      {k}" for k in pinned_keys(info) or []],
        f"  client package  {package}",
        f"                  {size} bytes, SHA-256 {digest}",
        f"  version         {info['version']}",
        f"  zelq.exe        {exe_size} bytes, SHA-256 {exe_digest}",
    ])


# -------------------------------------------------------------- commands

def main(argv):
    if len(argv) >= 1 and argv[0] == "check":
        # check NAME=VALUE...: release (0|1), portal, signer, keys, package, version, client
        given = dict(a.split("=", 1) for a in argv[1:] if "=" in a)
        release = given.get("release") == "1"
        portal, signer, package = given.get("portal", ""), given.get("signer", ""), given.get("package", "")
        problems = check_required(release, portal, signer, package)
        problems += check_portal(portal, release) + check_signer(signer)
        problems += check_keys(given.get("keys", ""), release)
        problems += [p for p in (check_version(given.get("version", "")),
                                 check_test_client(given.get("client", ""), release, package)) if p]
        if package:
            p = check_package(package)
            if p:
                problems.append(p)
        for p in problems:
            print(p)
        return 1 if problems else 0
    if len(argv) == 3 and argv[0] == "summary":
        try:
            print(summary(argv[1], argv[2]))
        except (Refused, OSError) as e:
            print(e, file=sys.stderr)
            return 1
        return 0
    print("usage: zelq_settings.py check release=0|1 portal=P signer=S keys=K package=F version=V client=C"
          " | summary EXE PACKAGE", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
