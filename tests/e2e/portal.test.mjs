// The portal kit's module (portal/zelq.mjs) in real headless Chromium, over
// the program's real page-side bridge script. The native side is scripted
// here: each test decides when a call is answered or refused and when, and in
// what order, event records are evaluated in the page, as the program's
// main-thread queue would.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, "../..");
const bridgeSource = fs.readFileSync(path.join(root, "core/pagebridge.js"), "utf8");
const names = ["__zelq_vpn_connect", "__zelq_vpn_disconnect", "__zelq_update"];
const fakeWebView = `
  window.chrome = window.chrome || {};
  window.chrome.webview = { postMessage(m) { window.__harnessPost(JSON.stringify(m)); } };`;

// The portal page: a receiver of its own, defined before the module is
// imported, and a helper that records how promises settle.
const portalHtml = `<!doctype html><title>portal</title><script>
  window.received = [];
  window.__zelq_vpn_event = (e) => received.push(e);
  window.settled = [];
  window.watch = (label, p) => p.then(
    (value) => settled.push({ label, resolved: value }),
    (why) => settled.push({ label, rejected: why, type: typeof why }));
</script>`;

let server, base, browser, context, page;
let requests, waiters;

before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/portal/zelq.mjs") {
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end(fs.readFileSync(path.join(root, "portal/zelq.mjs")));
    } else {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(portalHtml);
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${server.address().port}/?zelqapp=1`;

  browser = await chromium.launch({
    executablePath: process.env.ZELQ_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  context = await browser.newContext();
  await context.exposeBinding("__harnessPost", (_source, text) => {
    // Each document's hello is no call.
    if (text === '{"zelq":"hello"}') return;
    requests.push(JSON.parse(text));
    for (const w of waiters.splice(0)) w();
  });
  await context.addInitScript({ content: fakeWebView });
  for (const name of names) await context.addInitScript({ content: `(${bridgeSource})(${JSON.stringify(name)});` });
  page = await context.newPage();
});

after(async () => {
  await browser?.close();
  server?.close();
});

beforeEach(async () => {
  requests = [];
  waiters = [];
  await page.goto(base);
  await page.evaluate(async () => {
    window.zelq = await import("/portal/zelq.mjs");
  });
});

// The native side, as the program's queue delivers into the page: each a
// script of its own, run in the order given.
const native = {
  // The n-th request (0-based) the page has posted, once it is there.
  async request(n) {
    while (requests.length <= n) await new Promise((r) => waiters.push(r));
    return requests[n];
  },
  started: (req) => settle(req, true, "started"),
  refuse: (req, text) => settle(req, false, text),
  // Serialised as the program does: sorted keys, script-safe escapes.
  emit(record) {
    const json = "{" + Object.keys(record).sort().map((k) => `${JSON.stringify(k)}:${JSON.stringify(record[k])}`).join(",") + "}";
    const safe = json.replace(/[<>&\u2028\u2029]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
    return page.evaluate(`window.__zelq_vpn_event && window.__zelq_vpn_event(${safe})`);
  },
};
function settle(req, ok, value) {
  return page.evaluate(`window.__zelq_bridge && window.__zelq_bridge.settle(${JSON.stringify(req.id)}, ${ok}, ${JSON.stringify(value)})`);
}

// Starts calls in the page without waiting for them; `watch` records each outcome.
// (The script's value is dropped: evaluate would wait for a promise.)
const start = (script) => page.evaluate(`${script}; undefined`);
async function settled(count) {
  await page.waitForFunction((n) => window.settled.length >= n, count);
  return page.evaluate(() => window.settled);
}

test("connect and disconnect outcomes settle their own calls, in order", async () => {
  await start(`watch("c1", zelq.connect("one")); watch("d1", zelq.disconnect()); watch("c2", zelq.connect("two"))`);
  const reqs = [await native.request(0), await native.request(1), await native.request(2)];
  assert.deepEqual(reqs.map((r) => [r.name, r.args]), [
    ["__zelq_vpn_connect", ["one"]],
    ["__zelq_vpn_disconnect", []],
    ["__zelq_vpn_connect", ["two"]],
  ]);
  for (const r of reqs) await native.started(r);
  assert.deepEqual(await page.evaluate(() => window.settled), [], "started alone settles nothing");

  const odd = 'start tunnel: exit status 3 "q" \\ </script> & \u2028 \u{1F600}\nline ';
  await native.emit({ op: "connect", status: "ok" });
  await native.emit({ op: "disconnect", status: "error", error: "exit status 1 " });
  await native.emit({ op: "connect", status: "error", error: odd });
  assert.deepEqual(await settled(3), [
    { label: "c1", resolved: { op: "connect", status: "ok" } },
    { label: "d1", rejected: "exit status 1 ", type: "string" },
    { label: "c2", rejected: odd, type: "string" },
  ]);
  // The page's own receiver, defined before the import, saw every record.
  assert.deepEqual(await page.evaluate(() => window.received.map((e) => e.op + ":" + e.status)), [
    "connect:ok",
    "disconnect:error",
    "connect:error",
  ]);
});

test("an outcome that arrives before the call's own answer settles that call", async () => {
  await start(`watch("blank", zelq.connect(null)); watch("next", zelq.connect("x"))`);
  const [blank, next] = [await native.request(0), await native.request(1)];
  // A fast failure's event is queued before the "started" answer.
  await native.emit({ op: "connect", status: "error", error: "empty config" });
  assert.deepEqual(await settled(1), [{ label: "blank", rejected: "empty config", type: "string" }]);
  await native.started(blank);
  await native.started(next);
  await native.emit({ op: "connect", status: "ok" });
  assert.deepEqual((await settled(2))[1], { label: "next", resolved: { op: "connect", status: "ok" } });
  assert.deepEqual(blank.args, [null]);
});

test("a refused call rejects with the program's text and takes no outcome", async () => {
  const cases = [
    { call: `zelq.connect()`, then: `zelq.connect("c")`, text: "function arguments mismatch" },
    { call: `zelq.connect(5)`, then: `zelq.connect("c")`, text: "json: cannot unmarshal number into string" },
    { call: `zelq.disconnect("x")`, then: `zelq.disconnect()`, text: "function arguments mismatch" },
    { call: `zelq.update("https://elsewhere.example/z.exe")`, then: `zelq.update("u")`, text: "origin not allowed" },
  ];
  for (const [i, c] of cases.entries()) {
    await page.evaluate(() => (window.settled = []));
    await start(`watch("refused", ${c.call}); watch("accepted", ${c.then})`);
    const [refused, accepted] = [await native.request(2 * i), await native.request(2 * i + 1)];
    await native.refuse(refused, c.text);
    await native.started(accepted);
    const op = accepted.name === "__zelq_vpn_connect" ? "connect" : accepted.name === "__zelq_update" ? "update" : "disconnect";
    await native.emit({ op, status: "error", error: "its own outcome" });
    assert.deepEqual(
      await settled(2),
      [
        { label: "refused", rejected: c.text, type: "string" },
        { label: "accepted", rejected: "its own outcome", type: "string" },
      ],
      c.call,
    );
  }
});

test("an update settles only by failing, and a refused second update gets its own refusal", async () => {
  await start(`watch("first", zelq.update("http://127.0.0.1:9/new.exe")); watch("second", zelq.update("http://127.0.0.1:9/b.exe"))`);
  const [first, second] = [await native.request(0), await native.request(1)];
  await native.started(first);
  // The program refuses the second while the first runs: its event comes
  // from the refused call's handler, before that call's answer.
  await native.emit({ op: "update", status: "error", error: "update already in progress" });
  await native.started(second);
  assert.deepEqual(await settled(1), [{ label: "second", rejected: "update already in progress", type: "string" }]);
  await native.emit({ op: "update", status: "error", error: 'download status 404' });
  assert.deepEqual((await settled(2))[1], { label: "first", rejected: "download status 404", type: "string" });

  // A running update's promise stays pending: success ends the program.
  await start(`watch("third", zelq.update("http://127.0.0.1:9/c.exe"))`);
  await native.started(await native.request(2));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal((await page.evaluate(() => window.settled)).length, 2);
});

test("a tunnel operation refused while eight wait gets its own refusal, not an earlier call's", async () => {
  await start(`watch("first", zelq.connect("a")); watch("second", zelq.disconnect()); watch("refused", zelq.connect("b"))`);
  const [first, second, refused] = [await native.request(0), await native.request(1), await native.request(2)];
  await native.started(first);
  await native.started(second);
  // The program's handler sends the refusal before the refused call's answer.
  await native.emit({ op: "connect", status: "error", error: "too many tunnel operations waiting" });
  await native.started(refused);
  assert.deepEqual(await settled(1), [{ label: "refused", rejected: "too many tunnel operations waiting", type: "string" }]);
  await native.emit({ op: "connect", status: "ok" });
  await native.emit({ op: "disconnect", status: "ok" });
  const all = await settled(3);
  assert.deepEqual(all.slice(1).map((s) => s.label).sort(), ["first", "second"]);
});

test("the page's receiver and the program's functions keep working beside the module", async () => {
  // A receiver assigned after the import, chaining to the one it found.
  await page.evaluate(() => {
    window.later = [];
    const found = window.__zelq_vpn_event;
    window.__zelq_vpn_event = (e) => {
      later.push(e.op);
      found(e);
    };
  });
  // A direct call, then one through a second copy of the module: the direct
  // call's outcome must not settle the module's call.
  await start(`window.direct = __zelq_vpn_connect("direct");
    watch("direct", direct);
    import("/portal/zelq.mjs?copy").then((copy) => watch("module", copy.connect("module")))`);
  const [direct, viaModule] = [await native.request(0), await native.request(1)];
  assert.deepEqual([direct.args, viaModule.args], [["direct"], ["module"]]);
  await native.started(direct);
  await native.started(viaModule);
  await native.emit({ op: "connect", status: "ok" });
  await native.emit({ op: "connect", status: "error", error: "second" });
  await native.emit({ op: "disconnect", status: "ok" }); // no call waits for it
  assert.deepEqual(await settled(2), [
    { label: "direct", resolved: "started" },
    { label: "module", rejected: "second", type: "string" },
  ]);
  assert.deepEqual(await page.evaluate(() => window.later), ["connect", "connect", "disconnect"]);
  assert.equal(requests.length, 2, "one request per call");
});

test("outside the program or in a child frame the module says so and sends nothing", async () => {
  const plain = await browser.newContext();
  try {
    const p = await plain.newPage();
    await p.goto(base);
    const r = await p.evaluate(async () => {
      const zelq = await import("/portal/zelq.mjs");
      const why = await zelq.disconnect().then(() => "resolved", (e) => e);
      return { available: zelq.isAvailable(), why, same: why === zelq.notInZelq };
    });
    assert.deepEqual(r, { available: false, why: "not inside the ZELQ program", same: true });
  } finally {
    await plain.close();
  }

  // A frame has the functions, but the program would never answer it.
  await page.evaluate(async () => {
    const frame = document.createElement("iframe");
    frame.src = "/frame";
    document.body.append(frame);
    await new Promise((r) => (frame.onload = r));
  });
  const frame = page.frames().find((f) => f !== page.mainFrame());
  const r = await frame.evaluate(async () => {
    const zelq = await import("/portal/zelq.mjs");
    const why = await zelq.connect("conf").then(() => "resolved", (e) => e);
    return { functions: typeof window.__zelq_vpn_connect, available: zelq.isAvailable(), why };
  });
  assert.deepEqual(r, { functions: "function", available: false, why: "not served in a child frame" });
  assert.equal(requests.length, 0);
});

test("a call too large for the program is rejected by the module and never posted", async () => {
  // The program drops a message of more than 65536 bytes of UTF-8 unread and
  // never answers it; the module must refuse exactly those, and no call that
  // fits.
  const rows = [
    { name: "ASCII well under the limit", config: "a".repeat(65000), posted: true },
    { name: "ASCII over the limit", config: "a".repeat(65536), posted: false },
    { name: "three-byte characters under the limit", config: "\u20ac".repeat(21000), posted: true },
    { name: "three-byte characters over the limit", config: "\u20ac".repeat(21900), posted: false },
    { name: "four-byte characters over the limit", config: "\u{1F511}".repeat(16400), posted: false },
    { name: "line breaks that double when escaped", config: "\n".repeat(33000), posted: false },
  ];
  for (const [i, row] of rows.entries()) {
    const before = requests.length;
    const why = await page.evaluate(([config, label]) => {
      watch(label, zelq.connect(config));
      return new Promise((r) => setTimeout(() => r(window.settled.find((s) => s.label === label)), 200));
    }, [row.config, `big${i}`]);
    if (row.posted) {
      const req = await native.request(before);
      assert.equal(req.args[0], row.config, row.name);
      assert.ok(Buffer.byteLength(JSON.stringify(req)) <= 65536, row.name);
      assert.equal(why, undefined, row.name);
      await native.refuse(req, "origin not allowed");
    } else {
      assert.deepEqual(why, { label: `big${i}`, rejected: "call too large: more than 65536 bytes", type: "string" },
        row.name);
      assert.equal(requests.length, before, row.name);
    }
  }
  // A direct call of the wrapped function is refused the same way.
  const direct = await page.evaluate(() =>
    window.__zelq_update("https://x/" + "a".repeat(70000)).then(() => "resolved", (e) => [e, e === zelq.tooLarge]));
  assert.deepEqual(direct, ["call too large: more than 65536 bytes", true]);
});

test("direct calls that are refused or fail raise no unhandled rejection, with or without the module", async (t) => {
  for (const withModule of [true, false]) {
    await t.test(withModule ? "with the module imported" : "without the module", async () => {
      if (!withModule) {
        requests = [];
        await page.goto(base); // a fresh document that never imports it
      }
      await page.evaluate(() => {
        window.unhandled = [];
        addEventListener("unhandledrejection", (e) => unhandled.push(String(e.reason)));
      });
      const from = requests.length;
      await start(`watch("number", __zelq_vpn_connect(42)); watch("other origin", __zelq_update("u"));
        watch("failed", __zelq_vpn_connect("conf"))`);
      const [number, other, failed] = [await native.request(from), await native.request(from + 1), await native.request(from + 2)];
      await native.refuse(number, "json: cannot unmarshal number into string");
      await native.refuse(other, "origin not allowed");
      await native.started(failed);
      await native.emit({ op: "connect", status: "error", error: "start tunnel: exit status 1 bad key" });
      assert.deepEqual(await settled(3), [
        { label: "number", rejected: "json: cannot unmarshal number into string", type: "string" },
        { label: "other origin", rejected: "origin not allowed", type: "string" },
        { label: "failed", resolved: "started" },
      ]);
      // Rejections nobody handles are reported on a later task.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      assert.deepEqual(await page.evaluate(() => window.unhandled), []);
    });
  }
});
