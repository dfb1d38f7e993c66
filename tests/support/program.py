"""A Windows program started under the stand-in runtime, closed at the end.

    with Program(exe, args=[page]) as p:
        p.s.expect("navigate")
        ok, value = p.call(page, "__zelq_update")
        code, out, err = p.close()
"""
import json

from support.standin import Standin, event_record, settle_args


class Program:
    def __init__(self, exe, env=None, args=()):
        self.s = Standin()
        self.s.launch(exe, *args, env=env)

    def post(self, source, name, *args, id="t.1"):
        """Posts a call as the page script does, without waiting."""
        self.s.send("message", source=source, json=json.dumps({"id": id, "name": name, "args": list(args)}))

    def reply(self, id, timeout=None):
        """(ok, value) of the reply that settles call id."""
        found = self.s._wait(lambda i, e: e.get("ev") == "executeScript" and (settle_args(e["script"]) or [None])[0] == id,
                             timeout, "reply to " + id)
        _, ok, value = settle_args(self.s.events[found]["script"])
        return ok, value

    def call(self, source, name, *args, id="t.1", timeout=None):
        self.post(source, name, *args, id=id)
        return self.reply(id, timeout)

    def events(self):
        return [r for r in (event_record(e["script"]) for e in self.s.all("executeScript")) if r is not None]

    def close(self):
        try:
            self.s.close_window()
            return self.s.finish()
        finally:
            self.s.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.s.close()
