#!/usr/bin/env python3
"""Download throughput of the HTTP client (http::get + read into a file, 32 KiB
reads, run under Wine) against curl, same local test server and file.

Usage: bench/download/run.py [BUILD_DIR] [MIB]   (default build/win, 50)
Uses the build tree's Wine environment (brought up and down here when it is
not up already). Prints MB/s (10^6 bytes a second, best of 3) and the ratio.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(os.path.dirname(here))
if any(a in ("-h", "--help") for a in sys.argv[1:]):
    print(__doc__.strip())
    sys.exit(0)
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(source, "build", "win"))
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 50
wine_dir = os.path.join(build, "wine")
exe = os.path.join(build, "bench", "download", "download_bench.exe")
runs = 3


def winpath(p):
    return "Z:" + p.replace("/", "\\")


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    if not os.path.exists(exe):
        sys.exit("build download_bench first: cmake --build %s --target download_bench" % build)
    started_wine = not os.path.exists(os.path.join(wine_dir, "env"))
    if started_wine:
        subprocess.run([os.path.join(source, "tests", "wine", "up"), wine_dir], check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="zelq-download-bench-")
    files = os.path.join(work, "files")
    os.makedirs(files)
    src = os.path.join(files, "big.bin")
    with open(src, "wb") as f:
        f.write(os.urandom(mib << 20))
    want = digest(src)
    server = subprocess.Popen([sys.executable, os.path.join(source, "tests", "fixtures", "httpserver", "server.py"),
                               "--root", files], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = json.loads(server.stdout.readline())["http"]
        print("file: %d MiB, server: tests/fixtures/httpserver/server.py on 127.0.0.1:%d" % (mib, port))
        print("%-8s %12s %12s %8s" % ("answer", "curl MB/s", "zelq MB/s", "ratio"))
        for name, query, curl_flags in (("plain", "", []), ("gzip", "?gzip=1", ["--compressed"])):
            url = "http://127.0.0.1:%d/files/big.bin%s" % (port, query)
            out = os.path.join(work, "out.bin")
            # Warm-up (the server encodes gzip once).
            subprocess.run(["curl", "-s", "-o", "/dev/null", *curl_flags, url], check=True)
            curl_best = zelq_best = None
            for _ in range(runs):
                t = subprocess.run(["curl", "-s", "-o", out, "-w", "%{time_total}", *curl_flags, url],
                                   check=True, capture_output=True, text=True).stdout
                assert digest(out) == want, "curl got other bytes"
                curl_best = min(curl_best or 1e9, float(t))
                os.remove(out)
                r = subprocess.run([os.path.join(source, "tests", "wine", "run"), wine_dir, exe, url, winpath(out)],
                                   capture_output=True, text=True)
                if r.returncode != 0:
                    sys.exit("download_bench failed: " + r.stderr.strip())
                n, secs = r.stdout.split()
                assert int(n) == mib << 20 and digest(out) == want, "download_bench got other bytes"
                zelq_best = min(zelq_best or 1e9, float(secs))
                os.remove(out)
            size = mib << 20
            curl_rate, zelq_rate = size / curl_best / 1e6, size / zelq_best / 1e6
            print("%-8s %12.1f %12.1f %8.3f" % (name, curl_rate, zelq_rate, zelq_rate / curl_rate))
        print("ratio = zelq / curl (zelq runs under Wine, curl natively)")
    finally:
        server.stdin.close()
        server.wait(timeout=10)
        for root, dirs, names in os.walk(work, topdown=False):
            for n in names:
                os.remove(os.path.join(root, n))
            for d in dirs:
                os.rmdir(os.path.join(root, d))
        os.rmdir(work)
        if started_wine:
            subprocess.run([os.path.join(source, "tests", "wine", "down"), wine_dir], stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
