#!/usr/bin/env python3
"""Bridge and start-up figures under Wine with the stand-in runtime.

    bench/bridge/run.py [--build build/win] [--starts 15] [--calls 500]

Prints:
  - start-up: from launching zelq.exe (under tests/wine/run, persistent
    wineserver) to its first navigation, and from the runtime's first contact
    (the stand-in's hello) to that navigation;
  - page call -> "started": a call posted through the stand-in until the
    program's reply script comes back to the driver;
  - event round trip: the same call (one task emitting one event) until the
    event script comes back.
Median, 99th percentile and extremes, in milliseconds. Needs a built build
tree (scripts/test or cmake --build build/win); brings the Wine environment up
and down itself when it is not up already.
"""
import argparse
import json
import os
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def percentile(values, p):
    v = sorted(values)
    k = max(0, min(len(v) - 1, int(round(p / 100.0 * len(v) + 0.5)) - 1))
    return v[k]


def report(name, values):
    ms = [x * 1000 for x in values]
    print("%-40s n=%-4d median %8.2f ms   p99 %8.2f ms   min %8.2f   max %8.2f"
          % (name, len(ms), percentile(ms, 50), percentile(ms, 99), min(ms), max(ms)))


def wait_from(s, start, test, timeout=30):
    """Index of the first event at or after start that passes test."""
    deadline = time.monotonic() + timeout
    with s.cond:
        i = start
        while True:
            while i < len(s.events):
                if test(s.events[i]):
                    return i
                i += 1
            left = deadline - time.monotonic()
            if left <= 0 or s.disconnected:
                raise RuntimeError("timed out; last events %s" % s.events[-5:])
            s.cond.wait(left)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "win"))
    ap.add_argument("--starts", type=int, default=15)
    ap.add_argument("--calls", type=int, default=500)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    wine_dir = os.path.join(build, "wine")
    os.environ["ZELQ_WINE_DIR"] = wine_dir
    os.environ["ZELQ_SOURCE_DIR"] = ROOT
    os.environ["ZELQ_BUILD_DIR"] = build
    sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures", "standin"))
    import driver

    class Stamped(list):
        """Notes when each event arrives (its line is read), so figures do
        not include the time a waiting thread takes to wake up."""

        def append(self, e):
            e["_at"] = time.monotonic()
            super().append(e)

    class Standin(driver.Standin):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.events = Stamped()

    zelq = os.path.join(build, "zelq.exe")
    host = os.path.join(build, "tests", "win", "shell", "bridge_host.exe")
    dll = os.path.join(build, "tests", "fixtures", "standin", "runtime", "EmbeddedBrowserWebView.dll")
    for f in (zelq, host, dll):
        if not os.path.exists(f):
            sys.exit("missing %s: build the tree first" % f)

    brought_up = not os.path.exists(os.path.join(wine_dir, "env"))
    if brought_up:
        subprocess.run([os.path.join(ROOT, "tests", "wine", "up"), wine_dir], check=True, stdout=subprocess.DEVNULL)
    try:
        subprocess.run([sys.executable, os.path.join(ROOT, "tests", "fixtures", "standin", "runtime.py"), "register", dll],
                       check=True, stdout=subprocess.DEVNULL)

        to_nav, hello_to_nav = [], []
        for _ in range(a.starts):
            with Standin() as s:
                t0 = time.monotonic()
                s.launch(zelq)
                s.connect()
                i = wait_from(s, 0, lambda e: e.get("ev") == "hello")
                t_hello = s.events[i]["_at"]
                i = wait_from(s, i, lambda e: e.get("ev") == "navigate")
                t_nav = s.events[i]["_at"]
                to_nav.append(t_nav - t0)
                hello_to_nav.append(t_nav - t_hello)
                s.close_window()
                s.finish()

        page = "http://127.0.0.1:8790/page"
        call_rt, event_rt = [], []
        with Standin() as s:
            s.launch(host, page)
            s.expect("navigate", uri=page)
            for n in range(a.calls):
                cid = "b.%d" % n
                settle = 'settle("%s", true' % cid
                start = len(s.events)
                t0 = time.monotonic()
                s.send("message", source=page, json=json.dumps({"id": cid, "name": "__test_emit", "args": ["1 1"]}))
                got = {}
                while len(got) < 2:
                    i = wait_from(s, start, lambda e: e.get("ev") == "executeScript")
                    now = s.events[i]["_at"]
                    script = s.events[i]["script"]
                    if settle in script:
                        got.setdefault("reply", now - t0)
                    elif "__zelq_vpn_event(" in script:
                        got.setdefault("event", now - t0)
                    start = i + 1
                call_rt.append(got["reply"])
                event_rt.append(got["event"])
            s.close_window()
            s.finish()

        print("bridge figures (Wine %s, stand-in runtime)" % subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip())
        report("launch -> first navigation", to_nav)
        report("runtime hello -> first navigation", hello_to_nav)
        report("page call -> \"started\" reply", call_rt)
        report("page call -> event (one task)", event_rt)
    finally:
        if brought_up:
            subprocess.run([os.path.join(ROOT, "tests", "wine", "down"), wine_dir])


if __name__ == "__main__":
    main()
