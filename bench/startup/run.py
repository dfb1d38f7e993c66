#!/usr/bin/env python3
"""Start-up and memory of zelq.exe against the bare program (bench/startup/bare.cpp),
both started by tests/wine/run with the stand-in runtime's driver listening,
one of each in turn.

    bench/startup/run.py [--build build/bench] [--starts 15]

Prints, median of the starts:
  - launch -> first navigation (the driver's clock, from starting
    tests/wine/run to reading the "navigate" line), of each;
  - the same without the runtime's check and load (zelq.exe's own start-up
    trace, ZELQ_TRACE_STARTUP, a development-build feature);
  - zelq.exe's start-up phases from its trace;
  - the runtime's signature check alone (bench/startup/trust_check.cpp):
    the first in a process (cold) and later ones (warm);
  - private and resident bytes of the Wine process shortly after the first
    navigation (Linux's count of its pages: Wine reports no private bytes
    for another process); the private bytes also less what the signature
    check alone takes in a process (trust_check.exe held after its checks,
    against one that took nothing), and by mapping beyond the bare program;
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


def held_memory(w, program, args, lines):
    """(private, resident) bytes of a program that prints `lines` lines and
    then waits to be ended."""
    p = subprocess.Popen([common.WINE_RUN, w.dir, program, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    try:
        for _ in range(lines):
            if not p.stdout.readline():
                raise RuntimeError("%s ended early: %s" % (program, p.stderr.read().strip()))
        return memory_of(process_of(program))
    finally:
        p.kill()
        p.wait()


def start_once(program, env=None, idle=0):
    """(ms to the first navigation, private, working set, wake-ups a second
    while idle for `idle` seconds after that, stderr, private by mapping) of
    one start."""
    driver = common.standin()
    with driver.Standin() as s:
        t0 = time.monotonic()
        s.launch(program, env=env)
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
        if os.path.basename(program) == "zelq.exe":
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
    common.need(zelq, bare)
    dll = common.register_standin(build)
    common.stamp_events()
    ours, base, without, phases = [], [], [], {}
    mem_ours, mem_base, wakes_ours, wakes_base = [], [], [], []
    load = common.load()
    for n in range(starts):
        idle = IDLE if n < IDLE_STARTS else 0
        took, private, working, wakes, err, mapped_ours = start_once(zelq, env={"ZELQ_TRACE_STARTUP": "1"},
                                                                    idle=idle)
        if idle:
            wakes_ours.append(wakes)
        marks = trace_of(err)
        check = marks.get("runtime check and load end", 0) - marks.get("runtime check and load start", 0)
        ours.append(took)
        without.append(took - check)
        for k, v in marks.items():
            phases.setdefault(k, []).append(v)
        mem_ours.append((private, working))
        took, private, working, wakes, _, mapped_base = start_once(bare, idle=idle)
        if idle:
            wakes_base.append(wakes)
        base.append(took)
        mem_base.append((private, working))
    r = w.run(os.path.join(build, "bench", "startup", "trust_check.exe"), common.winpath(dll), str(trust_runs),
              capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("trust_check: " + r.stderr.strip())
    trust = dict((k, float(v)) for k, v in (l.split() for l in r.stdout.splitlines()))
    # What the signature check alone takes in a process, over one that took
    # nothing: under Wine its DLLs are private copies and load GnuTLS.
    checker = os.path.join(build, "bench", "startup", "trust_check.exe")
    idle_private, idle_resident = held_memory(w, checker, ["idle"], 1)
    check_private, check_resident = held_memory(w, checker, [common.winpath(dll), "3", "hold"], 2)
    check_private -= idle_private
    check_resident -= idle_resident
    mb = 1 << 20
    rows = [
        common.row("start-up: launch -> first navigation", common.median(ours), common.median(base), "ms", None, load),
        common.row("  without the runtime check and load", common.median(without), common.median(base), "ms", ("<=", 1.10), load),
        common.row("runtime trust check alone: cold (warm)", trust["cold"], trust["warm"], "ms", None, load),
        common.row("private (resident) memory after start", common.median([p for p, _ in mem_ours]) / mb,
            common.median([p for p, _ in mem_base]) / mb, "MiB", ("<=", 1.5), load),
        common.row("  less what the signature check takes alone", common.median([p for p, _ in mem_ours]) / mb
                   - check_private / mb, common.median([p for p, _ in mem_base]) / mb, "MiB", None, load),
        common.row("working set (resident) after start", common.median([m for _, m in mem_ours]) / mb,
            common.median([m for _, m in mem_base]) / mb, "MiB", ("<=", 1.2), load),
        common.row("idle wake-ups a second (all threads)", common.median(wakes_ours), common.median(wakes_base),
                   "/s", ("abs<=", 0), load),
    ]
    details = ["zelq.exe start-up trace, median ms since main():"]
    for k in sorted(phases, key=lambda k: common.median(phases[k])):
        details.append("  %-36s %8.2f" % (k, common.median(phases[k])))
    # Where the private memory beyond the bare program lies (the last start),
    # by mapping: the signature check's DLLs and what they load show here.
    more = {k: mapped_ours.get(k, 0) - mapped_base.get(k, 0) for k in set(mapped_ours) | set(mapped_base)}
    details.append("private memory beyond the bare program, by mapping (last start, KiB):")
    for k in sorted(more, key=lambda k: -more[k])[:14]:
        details.append("  %-36s %8.0f" % (k, more[k] / 1024))
    details.append("  %-36s %8.0f" % ("(all)", sum(more.values()) / 1024))
    # Resident pages are not subtracted: the check maps libraries that the
    # window maps too, so its resident share of the program is less than this.
    details.append("the signature check alone, over a process that took nothing: %.2f MiB private, %.2f MiB resident"
                   % (check_private / mb, check_resident / mb))
    return rows, details


if __name__ == "__main__":
    common.run_alone(__doc__, measure, starts=15)
