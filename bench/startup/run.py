#!/usr/bin/env python3
"""Start-up and memory of zelq.exe, all started by tests/wine/run with the
stand-in runtime's driver listening, one of each in turn: zelq.exe, zelq.exe
with the runtime's check skipped (ZELQ_BENCH_SKIP_RUNTIME_CHECK, a switch
only benchmark builds carry), the bare window (bench/startup/bare.cpp) and the
bare window hosting the stand-in through COM (bench/startup/hosted.cpp).

    bench/startup/run.py [--build build/bench] [--starts 15]

Prints, median of the starts:
  - launch -> first navigation (the driver's clock, from starting
    tests/wine/run to reading the "navigate" line), against the longer of the
    bare window's and the check's own time (bench/startup/trust_check.cpp,
    the first check in a process);
  - the same with the check skipped, against the bare window;
  - zelq.exe's start-up phases from its trace (ZELQ_TRACE_STARTUP);
  - private and resident bytes of the Wine process shortly after the first
    navigation (Linux's count of its pages: Wine reports no private bytes
    for another process), against the hosted baseline; and what the check
    adds (the program less the program with the check skipped) against the
    bare window's private bytes;
  - idle wake-ups: context switches a second of all the Wine process's
    threads (Wine's own included) while nobody talks to it, after the start.
"""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import common  # noqa: E402

SETTLE = 0.3  # seconds after the first navigation before memory is read
IDLE, IDLE_STARTS = 2.0, 3  # wake-ups are counted for IDLE seconds in the first starts


def trace_of(stderr):
    """{phase: ms since the program's first mark} from its start-up trace."""
    marks = {}
    for line in stderr.splitlines():
        if line.startswith("trace "):
            name, _, ms = line[6:].rpartition(" ")
            marks.setdefault(name, float(ms))
    return marks


def process_of(program):
    """The Linux process id of the running Windows program."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if f.read().split(b"\0")[0].decode(errors="replace").strip() == program:
                    return pid
        except OSError:
            continue
    raise RuntimeError("no running process of " + program)


def switches(pid):
    """Context switches of all the process's threads so far: each is a wake-up
    or a preemption."""
    total = 0
    for task in os.listdir("/proc/%s/task" % pid):
        try:
            with open("/proc/%s/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


def memory_of(pid):
    """(private, resident) bytes of a Wine process, as Linux counts its pages
    (smaps_rollup): Wine reports no private bytes for another process, and
    its working set is this resident size."""
    fields = {}
    with open("/proc/%s/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1]) * 1024
    return fields["Private_Clean"] + fields["Private_Dirty"], fields["Rss"]


def private_by_mapping(pid):
    """{file name (or [anon], [heap]...): private bytes} of a Wine process."""
    out, name = {}, None
    with open("/proc/%s/smaps" % pid) as f:
        for line in f:
            parts = line.split()
            if parts and "-" in parts[0] and not parts[0].endswith(":"):
                name = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
            elif parts[:1] in (["Private_Clean:"], ["Private_Dirty:"]):
                out[name] = out.get(name, 0) + int(parts[1]) * 1024
    return out


def start_once(program, env=None, idle=0, args=()):
    """(ms to the first navigation, private, working set, wake-ups a second
    while idle for `idle` seconds after that, stderr, private by mapping) of
    one start."""
    driver = common.standin()
    with driver.Standin() as s:
        t0 = time.monotonic()
        s.launch(program, *args, env=env)
        s.expect("hello")
        s.expect("navigate")
        with s.cond:
            at = s.events[s.cursor - 1].get("_at")
        took = ((at or time.monotonic()) - t0) * 1000
        time.sleep(SETTLE)
        pid = process_of(program)
        private, working = memory_of(pid)
        by_mapping = private_by_mapping(pid)
        wakes = None
        if idle:
            before = switches(pid)
            time.sleep(idle)
            wakes = (switches(pid) - before) / idle
        if os.path.basename(program) in ("zelq.exe", "hosted.exe"):
            s.close_window()
        else:
            s.conn.shutdown(socket.SHUT_RDWR)  # the bare program ends when the driver hangs up
        code, _, err = s.finish()
        if code != 0:
            raise RuntimeError("%s ended with %s: %s" % (program, code, err))
        return took, private, working, wakes, err, by_mapping


def measure(w, build, starts=15, trust_runs=20):
    """The rows of bench/run's table."""
    zelq = os.path.join(build, "zelq.exe")
    bare = os.path.join(build, "bench", "startup", "bare.exe")
    hosted = os.path.join(build, "bench", "startup", "hosted.exe")
    checker = os.path.join(build, "bench", "startup", "trust_check.exe")
    common.need(zelq, bare, hosted, checker)
    dll = common.register_standin(build)
    common.stamp_events()
    ours, unchecked, base, phases = [], [], [], {}
    mem_ours, mem_unchecked, mem_base, mem_hosted, wakes_ours, wakes_base = [], [], [], [], [], []
    load = common.load()
    trace = {"ZELQ_TRACE_STARTUP": "1"}
    # Interleaved, one of each in turn: the program, the same program with
    # the runtime's check skipped (a benchmark build's switch), the bare
    # window, and the bare window hosting the stand-in through COM.
    for n in range(starts):
        idle = IDLE if n < IDLE_STARTS else 0
        took, private, working, wakes, err, mapped_ours = start_once(zelq, env=trace, idle=idle)
        if idle:
            wakes_ours.append(wakes)
        for k, v in trace_of(err).items():
            phases.setdefault(k, []).append(v)
        ours.append(took)
        mem_ours.append((private, working))
        took, private, working, _, _, _ = start_once(zelq, env=dict(trace, ZELQ_BENCH_SKIP_RUNTIME_CHECK="1"))
        unchecked.append(took)
        mem_unchecked.append((private, working))
        took, private, working, wakes, _, _ = start_once(bare, idle=idle)
        if idle:
            wakes_base.append(wakes)
        base.append(took)
        mem_base.append((private, working))
        _, private, working, _, _, mapped_hosted = start_once(hosted, args=[common.winpath(dll)])
        mem_hosted.append((private, working))
    r = w.run(checker, common.winpath(dll), str(trust_runs), capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("trust_check: " + r.stderr.strip())
    trust = dict((k, float(v)) for k, v in (l.split() for l in r.stdout.splitlines()))
    mb = 1 << 20
    med = common.median
    private = lambda m: med([p for p, _ in m]) / mb  # noqa: E731
    resident = lambda m: med([x for _, x in m]) / mb  # noqa: E731
    floor = max(med(base), trust["cold"])
    rows = [
        common.row("start-up: launch -> first navigation", med(ours), floor, "ms", ("<=", 1.15), load,
                   base="the longer of the bare window's start (%.1f ms) and the check alone, cold (%.1f ms)"
                   % (med(base), trust["cold"])),
        common.row("  the same with the runtime check skipped", med(unchecked), med(base), "ms", None, load,
                   base="the bare window (bare.cpp): window, socket, hello and navigate lines"),
        common.row("runtime trust check alone: cold (warm)", trust["cold"], trust["warm"], "ms", None, load,
                   base="the same check again in the same process (trust_check.cpp)"),
        common.row("private memory after start", private(mem_ours), private(mem_hosted), "MiB", ("<=", 1.3), load,
                   base="the bare window hosting the stand-in through COM (hosted.cpp), no check"),
        common.row("  what the check adds (A/B in the program)", private(mem_ours) - private(mem_unchecked),
                   private(mem_base), "MiB", ("<=", 0.3), load,
                   base="the bare window's private memory; ours: the program less the program with the check skipped"),
        common.row("working set (resident) after start", resident(mem_ours), resident(mem_hosted), "MiB", None, load,
                   base="the bare window hosting the stand-in (hosted.cpp)"),
        common.row("idle wake-ups a second (all threads)", med(wakes_ours), med(wakes_base), "/s", ("abs<=", 0), load,
                   base="the bare window"),
    ]
    # The phases of a start, from the program's own trace (median ms).
    spans = [("window", "main", "window shown"),
             ("runtime check and load", "runtime check and load start", "runtime check and load end"),
             ("environment and controller", "runtime check and load end", "browser ready"),
             ("set-up to navigation", "browser ready", "navigate")]
    for name, a, b in spans:
        if phases.get(a) and phases.get(b):
            rows.append(common.row("  phase: " + name, med([y - x for x, y in zip(phases[a], phases[b])]), 0, "ms",
                                   None, load, base=""))
    details = ["the runtime check on Windows: unmeasured (here it runs on Wine's crypt32, which imports the host's CA"
               " bundle on the first store open and loads GnuTLS)",
               "zelq.exe start-up trace, median ms since main():"]
    for k in sorted(phases, key=lambda k: med(phases[k])):
        details.append("  %-36s %8.2f" % (k, med(phases[k])))
    details.append("memory, median MiB private (resident): program %.2f (%.2f), check skipped %.2f (%.2f), "
                   "hosted %.2f (%.2f), bare %.2f (%.2f)"
                   % (private(mem_ours), resident(mem_ours), private(mem_unchecked), resident(mem_unchecked),
                      private(mem_hosted), resident(mem_hosted), private(mem_base), resident(mem_base)))
    # Where the private memory beyond the hosted baseline lies (the last
    # start), by mapping: the signature check's DLLs and what they load show here.
    more = {k: mapped_ours.get(k, 0) - mapped_hosted.get(k, 0) for k in set(mapped_ours) | set(mapped_hosted)}
    details.append("private memory beyond the hosted baseline, by mapping (last start, KiB):")
    for k in sorted(more, key=lambda k: -more[k])[:14]:
        details.append("  %-36s %8.0f" % (k, more[k] / 1024))
    details.append("  %-36s %8.0f" % ("(all)", sum(more.values()) / 1024))
    return rows, details


if __name__ == "__main__":
    common.run_alone(__doc__, measure, starts=15)
