#!/usr/bin/env python3
"""Download throughput of the update path against curl, same local server and file.

The update path is selfUpdate as the program runs it (GET, 32 KiB reads,
writes to the held ".new" file, then the signature check, which rejects the
unsigned test file at once), timed inside the runner program under Wine;
curl fetches the same file to a file, as the update does.

Usage: bench/update_download.py [BUILD_DIR] [MIB]   (default build/win, 64)
Needs the Wine environment of the build tree (tests/wine/up BUILD_DIR/wine).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(here)
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(source, "build", "win"))
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 64
sys.path.insert(0, os.path.join(source, "tests", "fixtures", "update"))
from server import UpdateServer  # noqa: E402

runs = 3
work = tempfile.mkdtemp(prefix="zelq-bench-")
try:
    files = os.path.join(work, "files")
    os.makedirs(files)
    with open(os.path.join(files, "big.exe"), "wb") as f:
        f.write(os.urandom(mib << 20))
    app = os.path.join(work, "app", "zelq.exe")
    os.makedirs(os.path.dirname(app))
    shutil.copyfile(os.path.join(build, "tests", "win", "update", "update_runner.exe"), app)
    server = UpdateServer(files)
    url = server.url("/file/big.exe")
    size = mib << 20

    update = []
    for _ in range(runs):
        out = subprocess.run([os.path.join(source, "tests", "wine", "run"), os.path.join(build, "wine"), app, "time", url],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        seconds = [l.split("\t")[1] for l in out.splitlines() if l.startswith("seconds\t")]
        if not seconds or "failed verification" not in out:
            sys.exit("runner did not download (is tests/wine/up BUILD_DIR/wine running?): " + out)
        update.append(float(seconds[0]))

    curl = []
    target = os.path.join(work, "curl.out")
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["curl", "-sS", "-o", target, url], check=True)
        curl.append(time.perf_counter() - start)
    server.close()

    best_update, best_curl = min(update), min(curl)
    print(f"file: {mib} MiB over http://127.0.0.1, best of {runs}")
    print(f"update path (Wine): {best_update:.3f} s  {size / best_update / 1e6:.1f} MB/s")
    print(f"curl (Linux):       {best_curl:.3f} s  {size / best_curl / 1e6:.1f} MB/s")
    print(f"ratio update/curl throughput: {best_curl / best_update:.3f}")
finally:
    shutil.rmtree(work, ignore_errors=True)
