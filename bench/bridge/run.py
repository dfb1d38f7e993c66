#!/usr/bin/env python3
"""Page bridge of zelq.exe under Wine with the stand-in runtime, against the
stand-in's own round trip on the same channel.

    bench/bridge/run.py [--build build/bench] [--calls 500]

One zelq.exe; each round, in turn:
  - page call -> "started": the portal page calls __zelq_vpn_connect with a
    blank configuration (a message posted through the stand-in) until the
    program's reply script comes back to the driver;
  - page call -> event: the same call until its event script ("empty
    config") comes back;
  - ping: the stand-in's `ping` command until its reply comes back (socket,
    the program's thread, socket: the channel without the bridge).
Median and 99th percentile in milliseconds. Then the event's two thread hops
alone (bench/bridge/hops.cpp: main thread -> system pool -> thread message to
the main thread's loop, the program's own primitives), and the event less them.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import common  # noqa: E402


def wait_from(s, start, test, timeout=30):
    """Index of the first event at or after start that passes test."""
    deadline = common.now() + timeout
    with s.cond:
        i = start
        while True:
            while i < len(s.events):
                if test(s.events[i]):
                    return i
                i += 1
            left = deadline - common.now()
            if left <= 0 or s.disconnected:
                raise RuntimeError("timed out; last events %s" % s.events[-5:])
            s.cond.wait(left)


def measure(w, build, calls=500):
    zelq = os.path.join(build, "zelq.exe")
    common.need(zelq)
    common.register_standin(build)
    common.stamp_events()
    driver = common.standin()
    started, evented, pinged = [], [], []
    load = common.load()
    with driver.Standin() as s:
        s.launch(zelq)
        page = s.expect("navigate")["uri"]
        for n in range(calls):
            cid = "b.%d" % n
            settle = 'settle("%s", true' % cid
            start = len(s.events)
            t0 = common.now()
            s.send("message", source=page, json=json.dumps({"id": cid, "name": "__zelq_vpn_connect", "args": [""]}))
            got = {}
            while len(got) < 2:
                i = wait_from(s, start, lambda e: e.get("ev") == "executeScript")
                script = s.events[i]["script"]
                if settle in script:
                    got.setdefault("started", s.events[i]["_at"] - t0)
                elif "__zelq_vpn_event(" in script:
                    got.setdefault("event", s.events[i]["_at"] - t0)
                start = i + 1
            started.append(got["started"] * 1000)
            evented.append(got["event"] * 1000)

            start = len(s.events)
            t0 = common.now()
            pid = s.send("ping")
            i = wait_from(s, start, lambda e: e.get("ev") == "done" and e.get("id") == pid)
            pinged.append((s.events[i]["_at"] - t0) * 1000)
        s.close_window()
        s.finish()
    hops = os.path.join(build, "bench", "bridge", "bridge_hops.exe")
    common.need(hops)
    r = w.run(hops, str(calls), capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("bridge_hops: " + r.stderr.strip())
    hop = dict((k, float(v)) for k, v in (line.split() for line in r.stdout.splitlines()))
    med, p99 = common.median, lambda v: common.percentile(v, 99)
    ping = "the stand-in's ping on the same channel (socket, host thread, socket)"
    return [
        common.row("page call -> \"started\" (median)", med(started), med(pinged), "ms", ("<=", 1.15), load, base=ping),
        common.row("page call -> event (median)", med(evented), med(pinged), "ms", ("<=", 1.3), load, base=ping),
        common.row("page call -> \"started\" (p99)", p99(started), p99(pinged), "ms", None, load, base=ping + ", p99"),
        common.row("page call -> event (p99)", p99(evented), p99(pinged), "ms", ("<=", 1.5), load, base=ping + ", p99"),
        common.row("  event less the two thread hops (median)", med(evented) - hop["median"], med(pinged), "ms", None,
                   load, base=ping),
    ], ["the event's two thread hops alone (main -> pool -> main): median %.3f ms, p99 %.3f ms"
        % (hop["median"], hop["p99"])]


if __name__ == "__main__":
    common.run_alone(__doc__, measure, calls=500)
