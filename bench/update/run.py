#!/usr/bin/env python3
"""The whole update against the download alone, with a validly signed file.

    bench/update/run.py [--build build/bench] [--mib 64] [--runs 3]

The file: the update tests' marker program with MIB of random bytes after
its image, signed as the test update signer under the test root (trusted in
the prefix's machine store here, as the update tests do), served by the
update tests' server. ours: update_bench, a copy named zelq.exe in a fresh
folder each run, runs selfUpdate: download, the real signature check, the
swap, the start of the new program, the end. Baseline: download_bench of
the same address into a file. Both are timed from starting tests/wine/run
to its end, in turn; MB/s of the best run of each.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import common  # noqa: E402


def timed(w, args, **kw):
    t0 = time.monotonic()
    r = w.run(*args, capture_output=True, text=True, **kw)
    took = time.monotonic() - t0
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s %s" % (os.path.basename(args[0]), r.returncode, r.stdout, r.stderr))
    return took, r


def measure(w, build, mib=64, runs=3):
    program = os.path.join(build, "bench", "update", "update_bench.exe")
    download = os.path.join(build, "bench", "download", "download_bench.exe")
    fixtures = os.path.join(build, "tests", "fixtures", "update")
    builds = os.path.join(fixtures, "builds")
    marker = os.path.join(fixtures, "update_marker.exe")
    common.need(program, download, marker, os.path.join(builds, "root.der"))
    timed(w, [os.path.join(fixtures, "update_addroot.exe"), common.winpath(os.path.join(builds, "root.der"))])
    UpdateServer = common.update_server()
    with tempfile.TemporaryDirectory(prefix="zelq-update-bench-") as work:
        files = os.path.join(work, "files")
        os.makedirs(files)
        big = os.path.join(work, "big-unsigned.exe")
        with open(marker, "rb") as src, open(big, "wb") as f:
            f.write(src.read())
            f.write(os.urandom(mib << 20))
        signed = os.path.join(files, "big.exe")
        subprocess.run([os.path.join(common.ROOT, "tests", "fixtures", "update", "sign.sh"), os.path.join(builds, "keys"),
                        big, signed], check=True)
        size = os.path.getsize(signed)
        server = UpdateServer(files)
        try:
            url = server.url("/files/big.exe")
            ours = base = 1e9
            load = common.load()
            for n in range(runs):
                app = os.path.join(work, "app%d" % n, "zelq.exe")
                os.makedirs(os.path.dirname(app))
                shutil.copyfile(program, app)
                ran = os.path.join(work, "ran%d.txt" % n)
                took, _ = timed(w, [app, url], env=dict(os.environ, ZELQ_TEST_MARKER=common.winpath(ran)))
                if os.path.getsize(app) != size:
                    raise RuntimeError("the update did not put the signed file in place")
                ours = min(ours, took)
                out = os.path.join(work, "download.bin")
                took, r = timed(w, [download, url, common.winpath(out)])
                if int(r.stdout.split()[0]) != size or os.path.getsize(out) != size:
                    raise RuntimeError("the download alone got %s of %d bytes" % (r.stdout.split()[0], size))
                base = min(base, took)
                os.remove(out)
        finally:
            server.close()
    return [common.row("update (%d MiB, signed) vs the download alone" % mib, size / ours / 1e6, size / base / 1e6,
                       "MB/s", None, load, base="download_bench of the same file, whole processes both")], []


if __name__ == "__main__":
    common.run_alone(__doc__, measure, mib=64, runs=3)
