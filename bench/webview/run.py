#!/usr/bin/env python3
"""Figures for the web view host on the stand-in runtime under Wine:
start of the test program to its first navigation, and page message ->
main thread -> script in the page round trips (direct, and through a
background thread and the dispatch queue).

    bench/webview/run.py [--build build/bench]     (brings Wine up and down itself)
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import common  # noqa: E402

START = "https://portal.zelq.test/?zelqapp=1"


def show(name, xs):
    print("%-44s n=%-4d median %7.2f ms   p99 %7.2f ms" % (name, len(xs), common.median(xs), common.percentile(xs, 99)))


def main():
    a = common.arguments(__doc__)
    probe = os.path.join(a.build, "tests", "win", "webview", "webview_probe.exe")
    common.need(probe)
    Standin = common.standin().Standin
    with common.Wine(a.build):
        common.register_standin(a.build)
        starts = []
        for _ in range(10):
            with Standin() as s:
                t0 = time.perf_counter()
                s.launch(probe, "--navigate", START)
                s.expect("navigate")
                starts.append((time.perf_counter() - t0) * 1000)
                s.close_window()
                s.finish()
        show("program start -> first navigation", starts)

        with Standin() as s:
            s.launch(probe, "--navigate", START)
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


if __name__ == "__main__":
    main()
