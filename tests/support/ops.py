"""Shared by the operator tests: run the scripts as an operator would."""
import hashlib
import os
import re
import subprocess

SOURCE = os.environ["ZELQ_SOURCE_DIR"]
OPS = os.environ["ZELQ_OPS_DIR"]
TEST_PACKAGE = os.environ["ZELQ_TEST_PACKAGE"]

PORTAL = "https://portal.example/app?zelqapp=1"
SIGNER = "ZELQ Operator Test"
RELEASE_ROOT = os.path.join(OPS, "a")
RELEASE_EXE = os.path.join(RELEASE_ROOT, "release", "zelq.exe")
DEV_EXE = os.path.join(RELEASE_ROOT, "dev", "zelq.exe")


SIGNER_KEY = os.path.join(OPS, "signer.key")


def signer_pin():
    """The pin of the operator tests' signing key, made once in the operator
    tests' folder: the release builds pin it, and sign_test.py issues its
    signer certificate for it."""
    if not os.path.exists(SIGNER_KEY):
        os.makedirs(OPS, exist_ok=True)
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                        "-out", SIGNER_KEY + ".part"], check=True, capture_output=True)
        os.replace(SIGNER_KEY + ".part", SIGNER_KEY)
    der = subprocess.run(["openssl", "pkey", "-in", SIGNER_KEY, "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return hashlib.sha256(der).hexdigest()


def release_settings(package=None):
    return ["-DZELQ_RELEASE=ON", f"-DZELQ_PORTAL_ADDRESS={PORTAL}", f"-DZELQ_UPDATE_SIGNER={SIGNER}",
            f"-DZELQ_UPDATE_SIGNER_KEYS={signer_pin()}",
            f"-DZELQ_CLIENT_PACKAGE={package or os.path.join(OPS, 'client.msi')}"]


def script(name, *args, env=None, cwd=None):
    """Run scripts/NAME; returns (exit status, stdout + stderr)."""
    run = subprocess.run([os.path.join(SOURCE, "scripts", name), *args], capture_output=True, text=True,
                         errors="replace", env=env, cwd=cwd)
    return run.returncode, run.stdout + run.stderr


def build(root, *settings, cache=True):
    """scripts/build into ROOT; `cache=False` compiles everything afresh."""
    env = dict(os.environ, ZELQ_BUILD_ROOT=root)
    if not cache:
        for name in ("CMAKE_CXX_COMPILER_LAUNCHER", "CMAKE_C_COMPILER_LAUNCHER"):
            env.pop(name, None)
        env["CCACHE_DISABLE"] = "1"
    return script("build", *settings, env=env)


def flat(text):
    """Text with runs of white space made one space (CMake wraps its messages)."""
    return re.sub(r"\s+", " ", text)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def block(path):
    """The build-information fields of an .exe."""
    with open(path, "rb") as f:
        data = f.read()
    start = data.index(b"\nZELQ-BUILD-INFO-BEGIN\n") + len(b"\nZELQ-BUILD-INFO-BEGIN\n")
    end = data.index(b"ZELQ-BUILD-INFO-END\n", start)
    return dict(line.split("=", 1) for line in data[start:end].decode().splitlines())
