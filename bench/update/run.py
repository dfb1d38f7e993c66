#!/usr/bin/env python3
"""Download throughput of the update path against curl, same local server and file.

The update path is selfUpdate as the program runs it: GET, 32 KiB reads, each
written to the held ".new" file, then the signature check, which rejects the
unsigned test file at once. It is timed inside update_bench (under Wine);
curl (natively) fetches the same file into a file, timed by curl.

Usage: bench/update/run.py [BUILD_DIR] [MIB]   (default build/win, 64)
Uses the build tree's Wine environment (brought up and down here when it is
not up already). Prints MB/s (10^6 bytes a second, best of 3) and the ratio.
"""
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(os.path.dirname(here))
if any(a in ("-h", "--help") for a in sys.argv[1:]):
    print(__doc__.strip())
    sys.exit(0)
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(source, "build", "win"))
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 64
wine_dir = os.path.join(build, "wine")
program = os.path.join(build, "bench", "update", "update_bench.exe")
runs = 3
sys.path.insert(0, os.path.join(source, "tests", "fixtures", "update"))
from server import UpdateServer  # noqa: E402


def main():
    if not os.path.exists(program):
        sys.exit("build the benchmark first: cmake --build %s --target update_bench" % build)
    started_wine = not os.path.exists(os.path.join(wine_dir, "env"))
    if started_wine:
        subprocess.run([os.path.join(source, "tests", "wine", "up"), wine_dir], check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="zelq-update-bench-")
    server = None
    try:
        files = os.path.join(work, "files")
        os.makedirs(files)
        with open(os.path.join(files, "big.exe"), "wb") as f:
            f.write(os.urandom(mib << 20))
        app = os.path.join(work, "app", "zelq.exe")
        os.makedirs(os.path.dirname(app))
        shutil.copyfile(program, app)
        server = UpdateServer(files)
        url = server.url("/file/big.exe")
        out = os.path.join(work, "curl.out")

        curl_best = update_best = 1e9
        for _ in range(runs):
            t = subprocess.run(["curl", "-s", "-o", out, "-w", "%{time_total}", url],
                               check=True, capture_output=True, text=True).stdout
            curl_best = min(curl_best, float(t))
            r = subprocess.run([os.path.join(source, "tests", "wine", "run"), wine_dir, app, url],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
            seconds = [l.split("\t")[1] for l in r.splitlines() if l.startswith("seconds\t")]
            if not seconds or "failed verification" not in r:
                sys.exit("the update did not download and check the file: " + r)
            update_best = min(update_best, float(seconds[0]))
        size = mib << 20
        curl_rate, update_rate = size / curl_best / 1e6, size / update_best / 1e6
        print("file: %d MiB over http://127.0.0.1, best of %d" % (mib, runs))
        print("%12s %12s %8s" % ("curl MB/s", "update MB/s", "ratio"))
        print("%12.1f %12.1f %8.3f" % (curl_rate, update_rate, update_rate / curl_rate))
        print("ratio = update / curl (the update runs under Wine, curl natively)")
    finally:
        if server:
            server.close()
        shutil.rmtree(work, ignore_errors=True)
        if started_wine:
            subprocess.run([os.path.join(source, "tests", "wine", "down"), wine_dir], stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
