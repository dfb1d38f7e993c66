#!/usr/bin/env python3
"""Figures for the web view host on the stand-in runtime under Wine:
start of the test program to its first navigation, and page message ->
main thread -> script in the page round trips (direct, and through a
background thread and the dispatch queue).

    bench/webview/run.py [BUILD_DIR]     (default build/win; brings Wine up and down itself)
"""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(os.path.dirname(here))
if any(a in ("-h", "--help") for a in sys.argv[1:]):
    print(__doc__.strip())
    sys.exit(0)
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(source, "build", "win"))
os.environ.setdefault("ZELQ_SOURCE_DIR", source)
os.environ.setdefault("ZELQ_WINE_DIR", os.path.join(build, "wine"))
sys.path.insert(0, os.path.join(source, "tests", "fixtures", "standin"))
import runtime  # noqa: E402
from driver import Standin  # noqa: E402

PROBE = os.path.join(build, "tests", "win", "webview", "webview_probe.exe")
DLL = os.path.join(build, "tests", "fixtures", "standin", "runtime", "EmbeddedBrowserWebView.dll")
START = "https://portal.zelq.test/?zelqapp=1"


def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))]


def show(name, xs):
    print("%-44s n=%-4d median %7.2f ms   p99 %7.2f ms" % (name, len(xs), statistics.median(xs), pct(xs, 99)))


def main():
    wine = os.environ["ZELQ_WINE_DIR"]
    subprocess.run([os.path.join(source, "tests", "wine", "up"), wine], check=True, stdout=subprocess.DEVNULL)
    try:
        runtime.register(DLL)
        starts = []
        for _ in range(10):
            with Standin() as s:
                t0 = time.perf_counter()
                s.launch(PROBE, "--navigate", START)
                s.expect("navigate")
                starts.append((time.perf_counter() - t0) * 1000)
                s.close_window()
                s.finish()
        show("program start -> first navigation", starts)

        with Standin() as s:
            s.launch(PROBE, "--navigate", START)
            s.expect("navigate")
            direct, queued = [], []
            for i in range(300):
                t0 = time.perf_counter()
                s.send("message", source=START, json='"echo"')
                s.expect("executeScript")
                direct.append((time.perf_counter() - t0) * 1000)
            for i in range(300):
                t0 = time.perf_counter()
                s.send("message", source=START, json='"dispatch 1 1"')
                s.expect("executeScript")
                queued.append((time.perf_counter() - t0) * 1000)
            s.close_window()
            s.finish()
        show("page message -> evaluate (main thread)", direct)
        show("page message -> thread -> dispatch -> evaluate", queued)
    finally:
        subprocess.run([os.path.join(source, "tests", "wine", "down"), wine], stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
