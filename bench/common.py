"""What the benchmark runners share: the source and build folders, their
arguments, the Wine folder and rig, Windows paths, the stand-in driver and
runtime, and the statistics they print.

The test helpers the runners use (tests/wine, tests/support) are
reached from here only, so that they can move without touching a runner.
"""
import argparse
import importlib
import json
import os
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
# What is measured is built with the release flags and development settings.
DEFAULT_BUILD = os.path.join(ROOT, "build", "bench")
WINE_RUN = os.path.join(ROOT, "tests", "wine", "run")


def arguments(doc, add=None, argv=None):
    """Parses --build (and what `add` adds); --help prints `doc`."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter,
                                 usage=argparse.SUPPRESS)
    ap.add_argument("--build", default=DEFAULT_BUILD, help="build folder (default build/bench)")
    if add:
        add(ap)
    a = ap.parse_args(argv)
    a.build = os.path.abspath(a.build)
    return a


def point_at(build):
    """Names the build tree and its Wine folder for the test helpers."""
    wine_dir = os.path.join(build, "wine")
    os.environ["ZELQ_WINE_DIR"] = wine_dir
    os.environ["ZELQ_SOURCE_DIR"] = ROOT
    os.environ["ZELQ_BUILD_DIR"] = build
    return wine_dir


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def need(*files):
    for f in files:
        if not os.path.exists(f):
            sys.exit("missing %s: build the tree first (bench/run builds build/bench)" % f)


class Wine:
    """The build tree's Wine prefix, brought up when it is not up and then
    down again at the end."""

    def __init__(self, build):
        self.dir = point_at(build)
        self.build = build
        self.brought_up = False

    def __enter__(self):
        if not os.path.exists(os.path.join(self.dir, "env")):
            keeper = os.path.join(self.build, "tests", "wine_keeper.exe")
            subprocess.run([os.path.join(ROOT, "tests", "wine", "up"), self.dir] + ([keeper] if os.path.exists(keeper) else []),
                           check=True, stdout=subprocess.DEVNULL)
            self.brought_up = True
        return self

    def __exit__(self, *exc):
        if self.brought_up:
            subprocess.run([os.path.join(ROOT, "tests", "wine", "down"), self.dir], stdout=subprocess.DEVNULL)

    def run(self, program, *args, **kw):
        """Runs a Windows program with the rig's launcher."""
        return subprocess.run([WINE_RUN, self.dir, program, *args], **kw)


def helper(name):
    """A module of the tests' Python package (tests/support)."""
    path = os.path.join(ROOT, "tests")
    if path not in sys.path:
        sys.path.insert(0, path)
    return importlib.import_module("support." + name)


def standin():
    """The stand-in runtime's test driver module (its Standin class)."""
    return helper("standin")


def register_standin(build):
    """Registers the build's stand-in runtime in its prefix (and trusts its root)."""
    dll = standin_dll(build)
    need(dll)
    helper("runtime").register(dll)
    return dll


def standin_dll(build):
    return os.path.join(build, "tests", "fixtures", "standin", "runtime", "EmbeddedBrowserWebView.dll")


def update_server():
    """The tests' HTTP server class, serving the files of a folder under /files/."""
    return helper("httpserver").HttpServer


def http_server(root):
    """The tests' HTTP server serving the files under root as /files/...:
    (its process, its port). Close its stdin to end it."""
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "support", "httpserver.py"),
                               "--root", root], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return server, json.loads(server.stdout.readline())["http"]


def row(figure, ours, baseline, unit, goal, load, base=""):
    """One figure of the table; `base` says in one line what its baseline is."""
    return {"figure": figure, "ours": ours, "baseline": baseline, "unit": unit, "goal": goal, "load": load, "base": base}


def stamp_events():
    """Notes when each event's line is read, so that figures do not include
    the time a waiting thread takes to wake up."""
    driver = standin()
    if getattr(driver.Standin, "_stamped", False):
        return

    class Stamped(list):
        def append(self, e):
            e["_at"] = time.monotonic()
            super().append(e)

    original = driver.Standin.__init__

    def init(self, *args, **kwargs):
        original(self, *args, **kwargs)
        self.events = Stamped()

    driver.Standin.__init__ = init
    driver.Standin._stamped = True


def run_alone(doc, measure, **counts):
    """A runner on its own: --build and an integer option per count (its
    default), then its rows and details."""
    def add(ap):
        for name, default in counts.items():
            ap.add_argument("--" + name, type=int, default=default)
    a = arguments(doc, add)
    with Wine(a.build) as w:
        rows, details = measure(w, a.build, **{name: getattr(a, name) for name in counts})
    for r in rows:
        print("%-46s %10.2f %10.2f %s" % (r["figure"], r["ours"], r["baseline"], r["unit"]))
    if details:
        print("\n".join(details))


def percentile(values, p):
    v = sorted(values)
    k = max(0, min(len(v) - 1, int(round(p / 100.0 * len(v) + 0.5)) - 1))
    return v[k]


def median(values):
    return percentile(values, 50)


def load():
    """The 1-minute load average, as text."""
    return "%.2f" % os.getloadavg()[0]


def now():
    return time.monotonic()

