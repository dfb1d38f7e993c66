// The kit's mock in Node, where a portal developer's unit tests run: what the
// contract test cannot script against the program (delays, restarts, early
// failures), and the kit's module driven by it outside a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { sourceDir } from "./realbrowser.mjs";

const kit = (file) => pathToFileURL(path.join(sourceDir, "portal", file)).href;
const { installMock, defaultPortalAddress } = await import(kit("mock.mjs"));

// A window of its own per case, with a receiver that notes what arrives, and
// calls that note how they settle, in one timeline.
function page(options = {}) {
  const win = {};
  const timeline = [];
  win.__zelq_vpn_event = (e) => timeline.push(`event ${e.op}:${e.error ?? e.status}`);
  const mock = installMock({ window: win, ...options });
  const call = (label, name, ...args) =>
    win[name](...args).then(
      (v) => timeline.push(`${label} ${v}`),
      (why) => timeline.push(`${label} rejected: ${why}`),
    );
  return { win, mock, timeline, call };
}

test("zelq.mjs in Node: absent functions say so plainly, and the mock's are used without a `top`", async () => {
  assert.equal(globalThis.top, undefined);
  const zelq = await import(kit("zelq.mjs"));
  await assert.rejects(zelq.connect("x"), (why) => why === zelq.notInZelq);
  assert.equal(zelq.isAvailable(), false);

  const mock = installMock();
  mock.script("disconnect", { error: "exit status 1 no tunnel" });
  assert.equal(zelq.isAvailable(), true);
  assert.deepEqual(await zelq.connect("[Interface]"), { op: "connect", status: "ok" });
  await assert.rejects(zelq.disconnect(), (why) => why === "exit status 1 no tunnel");
  await assert.rejects(zelq.connect(" \u3000\n"), (why) => why === "empty config");
  await assert.rejects(zelq.update(), (why) => why === "function arguments mismatch");
  await mock.idle();
  assert.deepEqual(mock.calls.map((c) => c.answer), ["started", "started", "started", { rejected: "function arguments mismatch" }]);
});

// A page's direct calls that are refused or fail, each with its own .catch:
// a process of its own, where an unhandled rejection ends Node with status 1.
test("direct calls that are refused or fail raise no unhandled rejection, with or without the kit", async (t) => {
  for (const withKit of [true, false]) {
    await t.test(withKit ? "with zelq.mjs imported" : "without the kit", () => {
      const script = `
        const { installMock } = await import(${JSON.stringify(kit("mock.mjs"))});
        const mock = installMock();
        ${withKit ? `const zelq = await import(${JSON.stringify(kit("zelq.mjs"))}); zelq.isAvailable();` : ""}
        const seen = [];
        const note = (p) => p.then((v) => seen.push(v), (why) => seen.push("rejected: " + why));
        mock.script("connect", { error: "start tunnel: exit status 1 bad key" });
        note(__zelq_vpn_connect(42));
        note(__zelq_vpn_connect());
        note(__zelq_vpn_connect("conf"));
        note(__zelq_vpn_connect("a".repeat(70000)));
        mock.documentOrigin = "https://elsewhere.example";
        note(__zelq_update("https://portal.example/zelq.exe"));
        await mock.idle();
        await new Promise((r) => setTimeout(r, 20));
        console.log(JSON.stringify(seen));`;
      const r = spawnSync(process.execPath, ["--input-type=module", "-e", script], { encoding: "utf8" });
      assert.equal(r.stderr, "");
      assert.equal(r.status, 0);
      // (The kit refuses the oversized call itself, on an earlier turn.)
      assert.deepEqual(JSON.parse(r.stdout).sort(), [
        "rejected: json: cannot unmarshal number into string",
        "rejected: function arguments mismatch",
        "started",
        // The program would drop this call unanswered; the kit refuses it.
        withKit ? "rejected: call too large: more than 65536 bytes" : "started",
        "rejected: origin not allowed",
      ].sort());
    });
  }
});

test("tunnel operations report in call order whatever each takes; an update runs beside them", async () => {
  const { mock, timeline, call } = page();
  mock.script("connect", { delayMs: 40 }).script("disconnect", { error: "exit status 1 ", delayMs: 0 });
  mock.script("update", { error: "download status 404", delayMs: 5 });
  call("c", "__zelq_vpn_connect", "conf");
  call("d", "__zelq_vpn_disconnect");
  call("u", "__zelq_update", "https://portal.example/zelq.exe");
  await mock.idle();
  assert.deepEqual(timeline, [
    "c started", "d started", "u started",
    "event update:download status 404",
    "event connect:ok",
    "event disconnect:exit status 1 ",
  ]);
});

test("what comes before a call's \"started\"", async (t) => {
  const cases = [
    {
      name: "an ordinary outcome comes after it",
      run: ({ mock, call }) => (mock.script("connect", { error: "start tunnel: exit status 1 " }), call("c", "__zelq_vpn_connect", "x")),
      want: ["c started", "event connect:start tunnel: exit status 1 "],
    },
    {
      name: "an early failure comes before it",
      run: ({ mock, call }) => (mock.script("connect", { error: "start task: MSG", early: true }), call("c", "__zelq_vpn_connect", "x")),
      want: ["event connect:start task: MSG", "c started"],
    },
    {
      name: "an early failure still waits for the tunnel operation ahead of it",
      run: ({ mock, call }) => {
        mock.script("connect", { delayMs: 10 }, { error: "start task: MSG", early: true });
        call("c1", "__zelq_vpn_connect", "x");
        call("c2", "__zelq_vpn_connect", "y");
      },
      want: ["c1 started", "c2 started", "event connect:ok", "event connect:start task: MSG"],
    },
    {
      name: "a refused update's event comes before it",
      run: ({ mock, call }) => {
        mock.script("update", { error: "download status 404", delayMs: 10 });
        call("u1", "__zelq_update", "https://a/");
        call("u2", "__zelq_update", "https://b/");
      },
      want: ["u1 started", "event update:update already in progress", "u2 started", "event update:download status 404"],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const p = page();
      c.run(p);
      await p.mock.idle();
      assert.deepEqual(p.timeline, c.want);
    });
  }
});

test("a blank configuration fails without taking a scripted outcome", async () => {
  const { mock, timeline, call } = page();
  mock.script("connect", { error: "AmneziaWG client did not finish installing" });
  call("blank", "__zelq_vpn_connect", "\u2028\t");
  call("null", "__zelq_vpn_connect", null);
  call("real", "__zelq_vpn_connect", "[Interface]");
  call("bom", "__zelq_vpn_connect", "\ufeff"); // not white space: it reaches the client
  await mock.idle();
  assert.deepEqual(timeline.filter((l) => l.startsWith("event")), [
    "event connect:empty config",
    "event connect:empty config",
    "event connect:AmneziaWG client did not finish installing",
    "event connect:ok",
  ]);
});

test("the origin rule compares scheme, host and port", async (t) => {
  const cases = [
    { name: "the portal's own origin", portal: "https://portal.example/app?zelqapp=1", from: "https://portal.example", ok: true },
    { name: "a default port is no port", portal: "https://portal.example:443/?zelqapp=1", from: "https://portal.example", ok: true },
    { name: "host case is ignored", portal: "https://Portal.Example/?zelqapp=1", from: "https://portal.example", ok: true },
    { name: "http is not https", portal: "https://portal.example/?zelqapp=1", from: "http://portal.example", ok: false },
    { name: "localhost is not 127.0.0.1", portal: "http://127.0.0.1:8000/?zelqapp=1", from: "http://localhost:8000", ok: false },
    { name: "a subdomain is another host", portal: "https://portal.example/?zelqapp=1", from: "https://www.portal.example", ok: false },
    { name: "another port", portal: "http://127.0.0.1:8000/?zelqapp=1", from: "http://127.0.0.1:8001", ok: false },
    { name: "an opaque origin", portal: "https://portal.example/?zelqapp=1", from: "null", ok: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { mock, timeline, call } = page({ portalAddress: c.portal, documentOrigin: c.from });
      // Checked before the arguments: a wrong one is refused for its origin.
      await call("d", "__zelq_vpn_disconnect");
      await call("n", "__zelq_vpn_connect", 5);
      await mock.idle();
      assert.deepEqual(timeline, c.ok
        ? ["d started", "n rejected: json: cannot unmarshal number into string", "event disconnect:ok"]
        : ["d rejected: origin not allowed", "n rejected: origin not allowed"]);
    });
  }
});

test("a successful update restarts: the page is opened anew with the new v=, and work under way is cut off", async () => {
  const restarted = [];
  const { mock, timeline, call } = page({ onRestart: (address) => restarted.push(address) });
  assert.equal(mock.portalAddress, defaultPortalAddress);
  mock.script("disconnect", { delayMs: 30 }).script("update", { restart: "0.3.0", delayMs: 5 });
  call("d", "__zelq_vpn_disconnect");
  call("u", "__zelq_update", "https://portal.example/zelq-0.3.0.exe");
  await mock.idle();
  assert.equal(restarted.length, 1);
  assert.match(restarted[0], /^https:\/\/portal\.example\/\?zelqapp=1&v=0\.3\.0&t=\d+$/);
  assert.deepEqual(mock.restarts, restarted);
  assert.equal(mock.version, "0.3.0");
  assert.deepEqual(timeline, ["d started", "u started"], "the disconnect's event went with the old program");
  // The new program takes calls, updates included.
  await call("u2", "__zelq_update", "https://portal.example/zelq-0.4.0.exe");
  await mock.idle();
  assert.equal(mock.restarts.length, 2);
});

test("events reach whatever receiver is there when they arrive; a throwing one is noted", async () => {
  const { win, mock, call } = page();
  delete win.__zelq_vpn_event;
  await call("c", "__zelq_vpn_connect", "x");
  await mock.idle();
  assert.deepEqual(mock.events, [{ op: "connect", status: "ok" }], "delivered to nobody, without an error");

  const boom = new Error("receiver failed");
  win.__zelq_vpn_event = () => {
    throw boom;
  };
  const quiet = console.error;
  console.error = () => {};
  try {
    await call("d", "__zelq_vpn_disconnect");
    await mock.idle();
  } finally {
    console.error = quiet;
  }
  assert.deepEqual(mock.receiverErrors, [boom]);
});

test("outcomes the program cannot give are refused when scripted", () => {
  const { mock } = page();
  const cases = [
    ["an update has no ok", () => mock.script("update", "ok")],
    ["an update needs an error or a restart", () => mock.script("update", { delayMs: 5 })],
    ["only an update restarts", () => mock.script("connect", { restart: "1.0" })],
    ["an error is text", () => mock.script("disconnect", { error: 404 })],
    ["no such operation", () => mock.script("install", "ok")],
    ["a delay is a number", () => mock.script("connect", { delayMs: "soon" })],
  ];
  for (const [name, fn] of cases) assert.throws(fn, TypeError, name);
});

test("uninstall takes the functions away and drops what is pending", async () => {
  const { win, mock, timeline, call } = page();
  mock.script("connect", { delayMs: 20 });
  call("c", "__zelq_vpn_connect", "x");
  mock.uninstall();
  await mock.idle();
  assert.equal(win.__zelq_vpn_connect, undefined);
  assert.deepEqual(timeline, []);
});

test("in a jsdom page the mock takes the page's own address as the portal's, and its location as the caller's", async () => {
  const { JSDOM } = await import("jsdom");
  const dom = new JSDOM("<!doctype html><title>portal</title>", { url: "https://portal.example/app?zelqapp=1&v=0.2.0&t=1" });
  const win = dom.window;
  const restarted = [];
  const seen = [];
  win.__zelq_vpn_event = (e) => seen.push(e);
  const mock = installMock({ window: win, onRestart: (a) => restarted.push(a) });
  assert.equal(mock.portalAddress, "https://portal.example/app?zelqapp=1");
  // The update ends once the disconnect's event is in: what is still queued
  // when the program ends is lost.
  let open;
  mock.script("update", { restart: "0.3.0", until: new Promise((r) => (open = r)) });
  assert.equal(await win.__zelq_vpn_disconnect(), "started");
  assert.equal(await win.__zelq_update("https://portal.example/zelq.exe"), "started");
  while (seen.length === 0) await new Promise((r) => setTimeout(r, 5));
  open();
  await mock.idle();
  assert.deepEqual(seen, [{ op: "disconnect", status: "ok" }]);
  assert.match(restarted[0], /^https:\/\/portal\.example\/app\?zelqapp=1&v=0\.3\.0&t=\d+$/);
  // The same mock, asked by a portal of another origin, refuses this page.
  mock.portalAddress = "https://other.example/?zelqapp=1";
  await assert.rejects(win.__zelq_vpn_disconnect(), (why) => why === "origin not allowed");
  win.close();
});
