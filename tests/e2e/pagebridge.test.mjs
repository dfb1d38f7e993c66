// The page-side bridge script in real headless Chromium. A fake
// window.chrome.webview hands each posted request to this harness, which
// answers the way the program does: it evaluates the settle script in the page
// on a later turn, as the program's main-thread queue would.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const bridgeSource = fs.readFileSync(path.join(here, "../../core/pagebridge.js"), "utf8");
// The same composition the program adds to every document, one per function.
const functionScript = (name) => `(${bridgeSource})(${JSON.stringify(name)});`;
const arity = { __zelq_vpn_connect: 1, __zelq_vpn_disconnect: 0, __zelq_update: 1 };

// Installed before the bridge script: WebView2 serialises the posted value as JSON.
const fakeWebView = `
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) { window.__harnessPost(JSON.stringify(message)); },
  };`;

let server, base, userDataDir, context, page;
let requests = []; // the parsed requests in arrival order
let hellos = []; // the address of each document that said hello
let answer = null; // optional override: (request) => reply or undefined (no reply)

// What the program answers (arity first, then each argument a string or null).
function nativeAnswer(req) {
  const n = arity[req.name];
  if (n === undefined) return { ok: false, value: `unknown function ${req.name}` };
  if (req.args.length !== n) return { ok: false, value: "function arguments mismatch" };
  for (const a of req.args) {
    if (a === null || typeof a === "string") continue;
    const kind = Array.isArray(a) ? "array" : typeof a === "object" ? "object" : typeof a === "boolean" ? "bool" : "number";
    return { ok: false, value: `json: cannot unmarshal ${kind} into string` };
  }
  return { ok: true, value: "started" };
}

// As the program wraps every script it evaluates: the document checks its own
// origin before anything runs.
const guarded = (origin, script) => `if (window.location.origin === ${JSON.stringify(origin)}) { ${script} }`;

function settleScript(id, reply, origin = new URL(base).origin) {
  return guarded(origin, `window.__zelq_bridge && window.__zelq_bridge.settle(${JSON.stringify(id)}, ${reply.ok}, ${JSON.stringify(reply.value)})`);
}

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    if (req.url.startsWith("/foreign")) {
      // A document of another origin that wants what is meant for the portal:
      // its own receiver, and every way it has to look like the portal.
      res.end(`<!doctype html><title>foreign</title><script>
        window.got = [];
        window.__zelq_vpn_event = (e) => window.got.push(e);
        window.tries = [];
        const portal = ${JSON.stringify(new URL(base).origin)};
        for (const [name, attempt] of [
          ["redefine location", () => Object.defineProperty(window, "location", { value: { origin: portal, href: portal + "/" } })],
          ["redefine location.origin", () => Object.defineProperty(window.location, "origin", { value: portal })],
          ["assign location.origin", () => { window.location.origin = portal; if (window.location.origin !== portal) throw 0; }],
          ["shadow window.origin", () => { window.origin = portal; }],
        ]) {
          try { attempt(); window.tries.push(name + ": done"); } catch (e) { window.tries.push(name + ": refused"); }
        }
      </script>`);
      return;
    }
    // Records what the document's own first script sees.
    res.end(`<!doctype html><title>portal</title><script>
      window.seenAtLoad = ["__zelq_vpn_connect", "__zelq_vpn_disconnect", "__zelq_update"].map((n) => typeof window[n]);
    </script>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${server.address().port}/?zelqapp=1`;

  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-e2e-"));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.ZELQ_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  await context.exposeBinding("__harnessPost", async ({ page: from }, text) => {
    // The hello each top-level document posts as its bridge is made is no
    // call: the program answers none.
    if (text === '{"zelq":"hello"}') {
      hellos.push(from.url());
      return;
    }
    const req = JSON.parse(text);
    requests.push(req);
    const reply = answer ? answer(req) : nativeAnswer(req);
    if (reply) setImmediate(() => from.evaluate(settleScript(req.id, reply)).catch(() => {}));
  });
  await context.addInitScript({ content: fakeWebView });
  for (const name of Object.keys(arity)) await context.addInitScript({ content: functionScript(name) });
  page = context.pages()[0] || (await context.newPage());
});

after(async () => {
  await context?.close();
  server?.close();
  if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true });
});

beforeEach(async () => {
  requests = [];
  answer = null;
  await page.goto(base);
});

// Runs a call in the page and reports how its promise settled, as plain data.
function settle(call) {
  return page.evaluate(async (call) => {
    const p = (0, eval)(call);
    const isPromise = p instanceof Promise;
    try {
      return { isPromise, resolved: await p };
    } catch (e) {
      return { isPromise, rejected: e, type: typeof e, isError: e instanceof Error };
    }
  }, call);
}

test("every page function is defined before the document's own scripts run", async () => {
  assert.deepEqual(await page.evaluate(() => window.seenAtLoad), ["function", "function", "function"]);
});

test("a fitting call resolves with started and posts its name and arguments", async () => {
  assert.deepEqual(await settle(`__zelq_vpn_connect("[Interface]\\nPrivateKey = x")`), {
    isPromise: true,
    resolved: "started",
  });
  assert.deepEqual(await settle(`__zelq_vpn_disconnect()`), { isPromise: true, resolved: "started" });
  assert.deepEqual(
    requests.map((r) => [r.name, r.args]),
    [
      ["__zelq_vpn_connect", ["[Interface]\nPrivateKey = x"]],
      ["__zelq_vpn_disconnect", []],
    ],
  );
  assert.equal(typeof requests[0].id, "string");
});

test("undefined travels as null", async () => {
  assert.equal((await settle(`__zelq_update(undefined)`)).resolved, "started");
  assert.equal((await settle(`__zelq_vpn_connect(null)`)).resolved, "started");
  assert.deepEqual(
    requests.map((r) => r.args),
    [[null], [null]],
  );
});

test("calls with the wrong number of arguments reject with a plain string", async () => {
  for (const call of [`__zelq_vpn_connect()`, `__zelq_vpn_connect("a", "b")`, `__zelq_vpn_disconnect("x")`, `__zelq_update()`]) {
    assert.deepEqual(
      await settle(call),
      { isPromise: true, rejected: "function arguments mismatch", type: "string", isError: false },
      call,
    );
  }
});

test("a non-text argument rejects with the decoder's message", async () => {
  assert.deepEqual(await settle(`__zelq_vpn_connect(5)`), {
    isPromise: true,
    rejected: "json: cannot unmarshal number into string",
    type: "string",
    isError: false,
  });
  assert.equal((await settle(`__zelq_update({href: "x"})`)).rejected, "json: cannot unmarshal object into string");
  assert.deepEqual(requests[1].args, [{ href: "x" }]);
});

test("two quick calls are two requests, each settled by its own reply", async () => {
  // Replies come back in the opposite order: the ids must keep them apart.
  const held = [];
  answer = (req) => {
    held.push(req);
    if (held.length === 2) {
      setImmediate(async () => {
        await page.evaluate(settleScript(held[1].id, { ok: false, value: "second" }));
        await page.evaluate(settleScript(held[0].id, { ok: true, value: "started" }));
      });
    }
  };
  const outcome = await page.evaluate(async () => {
    const a = __zelq_vpn_connect("one");
    const b = __zelq_vpn_connect("two");
    return [await a, await b.catch((e) => "rejected: " + e)];
  });
  assert.deepEqual(outcome, ["started", "rejected: second"]);
  assert.notEqual(requests[0].id, requests[1].id);
  assert.deepEqual(
    requests.map((r) => r.args[0]),
    ["one", "two"],
  );
});

test("a reply for no pending call changes nothing", async () => {
  answer = () => undefined; // hold the reply
  await page.evaluate(() => {
    window.outcome = "pending";
    __zelq_vpn_disconnect().then((v) => (window.outcome = v));
  });
  await page.evaluate(settleScript("not-an-id", { ok: true, value: "started" }));
  assert.equal(await page.evaluate(() => window.outcome), "pending");
  await page.evaluate(settleScript(requests[0].id, { ok: true, value: "started" }));
  await page.evaluate(settleScript(requests[0].id, { ok: false, value: "twice" })); // settled once only
  assert.equal(await page.evaluate(() => window.outcome), "started");
});

test("the page cannot replace the bridge that settles its calls", async () => {
  await page.evaluate(() => {
    try {
      window.__zelq_bridge = null;
    } catch (e) {}
  });
  assert.equal((await settle(`__zelq_vpn_disconnect()`)).resolved, "started");
});

test("a call without the host's channel rejects with a plain string", async () => {
  const r = await page.evaluate(async () => {
    delete window.chrome.webview;
    try {
      await __zelq_vpn_disconnect();
      return "resolved";
    } catch (e) {
      return typeof e;
    }
  });
  assert.equal(r, "string");
});

test("event records reach the receiver unchanged, and a page without one sees no error", async () => {
  // As the program writes them (script-safe escapes, sorted keys).
  const record = String.raw`{"error":"q\" b\\ \n \u003c/script\u003e \u0026 \u2028 \u2029 \ufffd","op":"connect","status":"error"}`;
  const script = `window.__zelq_vpn_event && window.__zelq_vpn_event(${record})`;
  await page.evaluate(script); // no receiver yet: nothing happens, nothing throws
  await page.evaluate(() => {
    window.events = [];
    window.__zelq_vpn_event = (e) => window.events.push(e);
  });
  await page.evaluate(script);
  assert.deepEqual(await page.evaluate(() => window.events), [
    { error: 'q" b\\ \n </script> & \u2028 \u2029 \ufffd', op: "connect", status: "error" },
  ]);
});

test("a guarded event runs in a portal document and does nothing in a document of another origin", async () => {
  const origin = new URL(base).origin;
  const event = guarded(origin, `window.__zelq_vpn_event && window.__zelq_vpn_event({"op":"connect","status":"ok"})`);
  await page.evaluate(() => {
    window.events = [];
    window.__zelq_vpn_event = (e) => window.events.push(e);
  });
  await page.evaluate(event);
  assert.deepEqual(await page.evaluate(() => window.events), [{ op: "connect", status: "ok" }]);

  // Same port, another host: another origin.
  await page.goto(`http://localhost:${new URL(base).port}/foreign`);
  const tries = await page.evaluate(() => window.tries);
  assert.deepEqual(tries.filter((t) => t.startsWith("redefine") || t.startsWith("assign")), [
    "redefine location: refused",
    "redefine location.origin: refused",
    "assign location.origin: refused",
  ]);
  await page.evaluate(event);
  assert.deepEqual(await page.evaluate(() => window.got), []);
  // The same record without the guard does reach it: the guard is what stops it.
  await page.evaluate(`window.__zelq_vpn_event && window.__zelq_vpn_event({"op":"connect","status":"ok"})`);
  assert.deepEqual(await page.evaluate(() => window.got), [{ op: "connect", status: "ok" }]);
});

test("a reply meant for an earlier document does not settle a new document's call", async () => {
  answer = () => undefined; // hold every reply
  await page.evaluate(() => { __zelq_vpn_disconnect(); });
  await page.goto(base); // a new document, its first call
  await page.evaluate(() => {
    window.outcome = "pending";
    __zelq_vpn_disconnect().then((v) => (window.outcome = v));
  });
  assert.equal(requests.length, 2);
  assert.notEqual(requests[0].id, requests[1].id);
  await page.evaluate(settleScript(requests[0].id, { ok: true, value: "started" }));
  assert.equal(await page.evaluate(() => window.outcome), "pending");
});

test("each top-level document says hello once as its bridge is made, and a child frame does not", async () => {
  hellos = [];
  await page.goto(base);
  await page.evaluate(() => new Promise((resolve) => {
    const f = document.createElement("iframe");
    f.src = location.href;
    f.onload = resolve;
    document.body.appendChild(f);
  }));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  assert.equal(hellos.length, 1, JSON.stringify(hellos));
  await page.reload();
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  assert.equal(hellos.length, 2, JSON.stringify(hellos));
});
