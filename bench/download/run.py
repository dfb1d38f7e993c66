#!/usr/bin/env python3
"""Download throughput of the program's HTTP client against the plainest
WinHTTP reader of the same file from the same server, both under Wine.

    bench/download/run.py [--build build/bench] [--mib 50] [--runs 3]

ours: download_bench (http::get and http::read into a file, 32 KiB reads, as
the update reads), timed from after winhttp.dll has loaded, as the baseline,
which links it, is. Baseline: bench/download/reader.cpp with one 1 MiB buffer,
reading straight away ("direct") and after WinHttpQueryDataAvailable
("available"); the faster of the two. curl (natively, no Wine) is printed
for context only. The runs interleave; MB/s (10^6 bytes a second) of the
best run of each.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import common  # noqa: E402

BUFFER = 1 << 20


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def timed(w, args, out, size, want):
    r = w.run(*args, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (os.path.basename(args[0]), r.stderr.strip()))
    n, secs = r.stdout.split()
    if int(n) != size or digest(out) != want:
        raise RuntimeError("%s got other bytes" % os.path.basename(args[0]))
    os.remove(out)
    return float(secs)


def measure(w, build, mib=50, runs=3):
    bench = os.path.join(build, "bench", "download", "download_bench.exe")
    reader = os.path.join(build, "bench", "download", "reader.exe")
    common.need(bench, reader)
    size = mib << 20
    with tempfile.TemporaryDirectory(prefix="zelq-download-bench-") as work:
        files = os.path.join(work, "files")
        os.makedirs(files)
        src = os.path.join(files, "big.bin")
        with open(src, "wb") as f:
            f.write(os.urandom(size))
        want = digest(src)
        server, port = common.http_server(files)
        try:
            url = "http://127.0.0.1:%d/files/big.bin" % port
            out = os.path.join(work, "out.bin")
            best = {"ours": 1e9, "direct": 1e9, "available": 1e9, "curl": 1e9}
            load = common.load()
            for _ in range(runs):
                best["ours"] = min(best["ours"], timed(w, [bench, url, common.winpath(out)], out, size, want))
                for mode in ("direct", "available"):
                    best[mode] = min(best[mode], timed(w, [reader, mode, url, common.winpath(out), str(BUFFER)],
                                                       out, size, want))
                t = subprocess.run(["curl", "-s", "-o", out, "-w", "%{time_total}", url],
                                   check=True, capture_output=True, text=True).stdout
                best["curl"] = min(best["curl"], float(t))
                os.remove(out)
        finally:
            server.stdin.close()
            server.wait(timeout=10)
    rate = {k: size / v / 1e6 for k, v in best.items()}
    faster = max(("direct", "available"), key=lambda k: rate[k])
    return [
        common.row("download (%d MiB) vs best WinHTTP reader" % mib, rate["ours"], rate[faster], "MB/s", (">=", 0.95), load,
                   base="plain WinHTTP, 1 MiB reads, faster of two modes; both timed from after winhttp.dll loaded"),
        common.row("  context: vs curl, natively", rate["ours"], rate["curl"], "MB/s", None, load,
                   base="curl on Linux, no Wine: context only"),
    ], ["download: reader direct %.1f MB/s, available %.1f MB/s (1 MiB buffer); the baseline is %s"
        % (rate["direct"], rate["available"], faster)]


if __name__ == "__main__":
    common.run_alone(__doc__, measure, mib=50, runs=3)
