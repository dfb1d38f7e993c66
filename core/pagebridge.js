// Page side of the native bridge. The program adds this function, called with
// one page function's name, to every document before the document's own
// scripts run. A call posts {id, name, args} with chrome.webview.postMessage;
// the program settles it later by evaluating
// window.__zelq_bridge.settle(id, ok, value), where value is a plain string.
(function (name) {
  "use strict";
  var w = window;
  var bridge = w.__zelq_bridge;
  if (!bridge) {
    // Taken now, before the document's scripts can replace them.
    var P = Promise;
    var stringify = JSON.stringify;
    var parse = JSON.parse;
    var pending = Object.create(null);
    var seq = 0;
    // Tells this document's calls from those of an earlier document whose
    // replies may still be queued when this one starts.
    var tag = Math.random().toString(36).slice(2) + ".";
    bridge = {
      call: function (fn, args) {
        return new P(function (resolve, reject) {
          var id = tag + ++seq;
          try {
            var list = [];
            for (var i = 0; i < args.length; i++) list.push(args[i] === undefined ? null : args[i]);
            // Arguments travel as JSON values whatever the transport does.
            var request = { id: id, name: fn, args: parse(stringify(list)) };
            pending[id] = { resolve: resolve, reject: reject };
            w.chrome.webview.postMessage(request);
          } catch (e) {
            delete pending[id];
            reject(String(e && e.message !== undefined ? e.message : e));
          }
        });
      },
      settle: function (id, ok, value) {
        var p = pending[id];
        if (!p) return;
        delete pending[id];
        if (ok) p.resolve(value);
        else p.reject(value);
      },
    };
    Object.defineProperty(w, "__zelq_bridge", { value: bridge });
    // Once per top-level document, as it is created: tells the program that
    // a document with the page functions exists (a new build's signal). It
    // is no call and gets no answer.
    try {
      if (w.top === w) w.chrome.webview.postMessage({ zelq: "hello" });
    } catch (e) {}
  }
  w[name] = function () {
    return bridge.call(name, arguments);
  };
})
