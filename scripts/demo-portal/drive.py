#!/usr/bin/env python3
"""Demo: zelq.exe under Wine with the stand-in WebView2 runtime, against the
demo portal served on 127.0.0.1:8780. The stand-in renders nothing, so this
script plays the browser: it fetches the page the program navigates to, then
posts the calls the page's buttons make (connect, disconnect) the way the
page-side bridge script posts them, and prints what the program does.

    drive.py ZELQ_EXE        (ZELQ_WINE_DIR and ZELQ_SOURCE_DIR set)
"""
import http.server
import json
import os
import re
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ["ZELQ_SOURCE_DIR"], "tests", "fixtures", "standin"))
from driver import Standin  # noqa: E402

DEMO_CONF = """[Interface]
PrivateKey = demo
Address = 10.8.0.2/32

[Peer]
PublicKey = demo
Endpoint = 127.0.0.1:51820
AllowedIPs = 0.0.0.0/0
"""


class Portal(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(HERE, "index.html"), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        print("  portal: " + fmt % args)


def show(e):
    ev = e.get("ev")
    if ev == "addScript":
        name = re.search(r'\)\("([^"]+)"\);$', e["script"])
        print("  program: script for every document: %s" % (name.group(1) if name else e["script"][:60]))
    elif ev == "navigate":
        print("  program: navigate to %s" % e["uri"])
    elif ev == "executeScript":
        m = re.fullmatch(r"window\.__zelq_bridge && window\.__zelq_bridge\.settle\((.*)\)", e["script"], re.S)
        if m:
            cid, ok, value = json.loads("[" + m.group(1) + "]")
            print("  page: call %s %s with %r" % (cid, "resolved" if ok else "rejected", value))
        m = re.fullmatch(r"window\.__zelq_vpn_event && window\.__zelq_vpn_event\((.*)\)", e["script"], re.S)
        if m:
            print("  page: event %s" % m.group(1))
    elif ev == "setting":
        print("  program: browser setting %s = %s" % (e["name"], e["value"]))


def main():
    exe = sys.argv[1]
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 8780), Portal)
    except OSError as e:
        sys.exit("demo portal: cannot listen on 127.0.0.1:8780 (%s)" % e)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("demo portal on http://127.0.0.1:8780/")

    with Standin(timeout=90) as s:
        s.launch(exe)
        hello = s.expect("hello")
        print("zelq.exe reached the (stand-in) runtime through %s" % hello["module"])
        nav = s.expect("navigate")
        for e in s.events[: s.events.index(nav) + 1]:
            show(e)
        w = s.window()
        print("  window: \"%s\", client area %d x %d" % (w["title"], w["clientWidth"], w["clientHeight"]))

        uri = nav["uri"]
        page = urllib.request.urlopen(uri, timeout=10).read().decode()
        print("  browser: loaded %s (%d bytes, title \"%s\")"
              % (uri, len(page), re.search(r"<title>(.*?)</title>", page).group(1)))
        seen = len(s.events)

        def settle(cid, want_event, timeout=90):
            nonlocal seen
            deadline = time.monotonic() + timeout
            got_reply = got_event = False
            while time.monotonic() < deadline and not (got_reply and (got_event or not want_event)):
                time.sleep(0.1)
                for e in s.events[seen:]:
                    show(e)
                    script = e.get("script", "")
                    got_reply |= e.get("ev") == "executeScript" and ('settle("%s"' % cid) in script
                    got_event |= e.get("ev") == "executeScript" and "__zelq_vpn_event(" in script
                seen = len(s.events)

        calls = [
            ("demo.1", "__zelq_vpn_connect", [DEMO_CONF], "Connect (installs the test client first when missing)", True),
            ("demo.2", "__zelq_vpn_disconnect", [], "Disconnect", True),
            ("demo.3", "__zelq_vpn_connect", [], "Connect called with no argument", False),
        ]
        for cid, name, args, what, event in calls:
            print("page: %s -> %s(%s)" % (what, name, ", ".join(json.dumps(a)[:30] for a in args)))
            s.message(uri, {"id": cid, "name": name, "args": args})
            settle(cid, event)
        print("page at another origin (http://localhost:8780/) -> __zelq_vpn_disconnect()")
        s.message("http://localhost:8780/", {"id": "demo.4", "name": "__zelq_vpn_disconnect", "args": []})
        settle("demo.4", False)

        print("closing the window")
        s.close_window()
        code, _, err = s.finish()
        print("zelq.exe exited with %d%s" % (code, (": " + err.strip()) if err.strip() else ""))
    server.shutdown()


if __name__ == "__main__":
    main()
