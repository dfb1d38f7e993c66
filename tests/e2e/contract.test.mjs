// The kit's mock (portal/mock.mjs) holds to the program: one scripted
// scenario runs against the mock in a page of real headless Chromium, and
// against the real zelq.exe under Wine with real Chromium behind the stand-in
// runtime (the fake AmneziaWG client, real update requests to a server on
// 127.0.0.1). Both must give each call the same settlement, and each
// operation the same event records. The order of a call's "started" and its
// own event is not compared: a fast failure's event may come first.
//
// The mock side always runs; the program side needs ZELQ_PROGRAM and
// ZELQ_WINE_DIR, and its restart needs ZELQ_NEXT_PROGRAM (a signed zelq.exe of a
// higher version) and ZELQ_NEXT_VERSION (that version) too.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { startProgram, sourceDir } from "./realbrowser.mjs";

const program = process.env.ZELQ_PROGRAM;
const signed = process.env.ZELQ_NEXT_PROGRAM;
const nextVersion = process.env.ZELQ_NEXT_VERSION;
const noProgram = !program || !process.env.ZELQ_WINE_DIR ? "needs ZELQ_PROGRAM and ZELQ_WINE_DIR" : false;
const noRestart = noProgram || (!signed || !nextVersion ? "needs ZELQ_NEXT_PROGRAM and ZELQ_NEXT_VERSION" : false);

// What the fake client says when it refuses to remove a tunnel.
const refusal = `no tunnel "zelq" <&> \u2028 \u{1F600}\r\n`;
const ftp = "ftp://127.0.0.1/zelq.exe";

// The page: its receiver, and a way to call the program's functions directly
// that records how each call settles.
const pageScript = `<script>
  window.received = [];
  window.settled = {};
  window.__zelq_vpn_event = (e) => received.push(e);
  const names = { connect: "__zelq_vpn_connect", disconnect: "__zelq_vpn_disconnect", update: "__zelq_update" };
  window.callNow = (label, op, args) =>
    window[names[op]](...args).then(
      (value) => (settled[label] = { resolved: value }),
      (why) => (settled[label] = { rejected: why, type: typeof why }));
</script>`;
const programPage = `<!doctype html><meta charset="utf-8"><title>portal</title>${pageScript}`;
// The same page with the mock installed, playing a program whose portal is PORTAL.
const mockPage = (portal) => `${programPage}
<script type="module">
  import { installMock } from "/portal/mock.mjs";
  const mock = installMock({ portalAddress: ${JSON.stringify(portal)} });
  const gates = {};
  const gate = (name) => gates[name] ??= (() => { let open; const p = new Promise((r) => (open = r)); p.open = open; return p; })();
  window.scriptMock = (script) => {
    for (const [op, outcomes] of Object.entries(script))
      mock.script(op, ...outcomes.map((o) => (o.until ? { ...o, until: gate(o.until) } : o)));
  };
  window.openGate = (name) => gate(name).open();
  window.mock = mock;
</script>`;

// Each section: what the mock is scripted to do (the program's fake client and
// update server do the same), the steps, and what both must give.
const sections = [
  {
    name: "tunnel operations and refused calls",
    script: { disconnect: [{ error: "exit status 1 " + refusal }] },
    steps: [
      { call: ["connect one", "connect", `"[Interface]\\n# one"`] },
      { call: ["disconnect", "disconnect", ""] },
      { call: ["blank", "connect", `" \\t\\n\\u3000"`] },
      { call: ["null", "connect", "null"] },
      { call: ["no argument", "connect", ""] },
      { call: ["two arguments", "connect", `"a", "b"`] },
      { call: ["disconnect with one", "disconnect", `"x"`] },
      { call: ["update without", "update", ""] },
      { call: ["number", "connect", "5"] },
      { call: ["bool", "connect", "true"] },
      { call: ["object", "connect", "{}"] },
      { call: ["array", "connect", `["x"]`] },
      { call: ["date", "connect", "new Date(0)"] },
      { call: ["undefined", "connect", "undefined"] },
      { call: ["bigint", "connect", "1n"] },
      { call: ["connect two", "connect", `"[Interface]\\n# two"`] },
    ],
    settled: {
      "connect one": { resolved: "started" },
      disconnect: { resolved: "started" },
      blank: { resolved: "started" },
      null: { resolved: "started" },
      "no argument": { rejected: "function arguments mismatch", type: "string" },
      "two arguments": { rejected: "function arguments mismatch", type: "string" },
      "disconnect with one": { rejected: "function arguments mismatch", type: "string" },
      "update without": { rejected: "function arguments mismatch", type: "string" },
      number: { rejected: "json: cannot unmarshal number into string", type: "string" },
      bool: { rejected: "json: cannot unmarshal bool into string", type: "string" },
      object: { rejected: "json: cannot unmarshal object into string", type: "string" },
      array: { rejected: "json: cannot unmarshal array into string", type: "string" },
      date: { resolved: "started" },
      undefined: { resolved: "started" },
      bigint: { rejected: "Do not know how to serialize a BigInt", type: "string" },
      "connect two": { resolved: "started" },
    },
    events: {
      tunnel: [
        { op: "connect", status: "ok" },
        { op: "disconnect", status: "error", error: "exit status 1 " + refusal },
        { op: "connect", status: "error", error: "empty config" },
        { op: "connect", status: "error", error: "empty config" },
        { op: "connect", status: "ok" },
        { op: "connect", status: "error", error: "empty config" },
        { op: "connect", status: "ok" },
      ],
      update: [],
    },
  },
  {
    name: "one update at a time, and update failures",
    script: {
      update: [
        { error: "download status 404", until: "hold" },
        { error: `Get "${ftp}": unsupported protocol scheme "ftp"` },
        { error: `parse "http://[::1": missing ']' in host` },
      ],
    },
    steps: [
      { call: ["running", "update", `UPDATES + "/hold"`] },
      { held: "hold" },
      { call: ["second", "update", `UPDATES + "/other"`] },
      { call: ["ftp while running", "update", JSON.stringify(ftp)] },
      { wait: { settled: 3, events: 2 } },
      { release: "hold" },
      { wait: { settled: 3, events: 3 } },
      { call: ["ftp", "update", JSON.stringify(ftp)] },
      { wait: { settled: 4, events: 4 } },
      { call: ["bad address", "update", `"http://[::1"`] },
    ],
    settled: {
      running: { resolved: "started" },
      second: { resolved: "started" },
      "ftp while running": { resolved: "started" },
      ftp: { resolved: "started" },
      "bad address": { resolved: "started" },
    },
    events: {
      tunnel: [],
      update: [
        { op: "update", status: "error", error: "update already in progress" },
        { op: "update", status: "error", error: "update already in progress" },
        { op: "update", status: "error", error: "download status 404" },
        { op: "update", status: "error", error: `Get "${ftp}": unsupported protocol scheme "ftp"` },
        { op: "update", status: "error", error: `parse "http://[::1": missing ']' in host` },
      ],
    },
  },
  {
    name: "a document of another origin is refused before its arguments are looked at",
    away: true,
    script: {},
    steps: [
      { call: ["disconnect", "disconnect", ""] },
      { call: ["connect", "connect", `"[Interface]"`] },
      { call: ["number", "connect", "5"] },
      { call: ["no argument", "update", ""] },
      { call: ["bigint", "connect", "1n"] },
    ],
    settled: {
      disconnect: { rejected: "origin not allowed", type: "string" },
      connect: { rejected: "origin not allowed", type: "string" },
      number: { rejected: "origin not allowed", type: "string" },
      "no argument": { rejected: "origin not allowed", type: "string" },
      bigint: { rejected: "Do not know how to serialize a BigInt", type: "string" },
    },
    events: { tunnel: [], update: [] },
  },
];

const count = (s) => Object.keys(s.settled).length;
const eventCount = (s) => s.events.tunnel.length + s.events.update.length;

async function until(page, settled, events, timeout = 120000) {
  await page.waitForFunction(
    ([s, e]) => Object.keys(window.settled).length >= s && window.received.length >= e,
    [settled, events],
    { timeout },
  );
}

// Runs a section on one side: {page, updates, held(name), release(name), away()}.
async function runSection(side, section) {
  if (section.away) await side.away();
  const page = side.page();
  await page.evaluate((script) => {
    window.received.length = 0;
    for (const k of Object.keys(window.settled)) delete window.settled[k];
    window.scriptMock?.(script);
  }, section.script);
  for (const step of section.steps) {
    if (step.call) {
      const [label, op, args] = step.call;
      const src = args.replaceAll("UPDATES", JSON.stringify(side.updates));
      await page.evaluate(`callNow(${JSON.stringify(label)}, ${JSON.stringify(op)}, [${src}]); undefined`);
    } else if (step.held) await side.held(step.held);
    else if (step.release) await side.release(step.release);
    else if (step.wait) await until(page, step.wait.settled, step.wait.events);
  }
  await until(page, count(section), eventCount(section));
  const { settled, received } = await page.evaluate(() => ({ settled: window.settled, received: window.received }));
  return {
    settled,
    events: {
      tunnel: received.filter((e) => e.op === "connect" || e.op === "disconnect"),
      update: received.filter((e) => e.op === "update"),
    },
  };
}

// ---- the mock side: a real server on 127.0.0.1, the page in headless Chromium ----

let mockServer, browser, mockPageHandle, mockBase;
const mockSide = {
  updates: "http://127.0.0.1:9/zelq", // never fetched: the mock is scripted
  page: () => mockPageHandle,
  held: async () => {},
  release: (name) => mockPageHandle.evaluate((n) => window.openGate(n), name),
  async away() {
    await mockPageHandle.goto(mockBase.replace("127.0.0.1", "localhost"));
    await mockPageHandle.waitForFunction(() => window.mock);
  },
};

before(async () => {
  mockServer = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname.startsWith("/portal/")) {
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end(fs.readFileSync(path.join(sourceDir, "portal", path.basename(url.pathname))));
    } else {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(mockPage(`http://127.0.0.1:${mockServer.address().port}/?zelqapp=1`));
    }
  });
  await new Promise((r) => mockServer.listen(0, "127.0.0.1", r));
  mockBase = `http://127.0.0.1:${mockServer.address().port}/?zelqapp=1`;
  browser = await chromium.launch({
    executablePath: process.env.ZELQ_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  mockPageHandle = await (await browser.newContext()).newPage();
  await mockPageHandle.goto(mockBase);
  await mockPageHandle.waitForFunction(() => window.mock);
});

after(async () => {
  await browser?.close();
  mockServer?.close();
});

// ---- the program side: zelq.exe under Wine, started once for all sections ----

let z, dir, updates;
const heldRequests = [];
let programStarted = null;

function startTheProgram() {
  programStarted ??= (async () => {
    updates = http.createServer((req, res) => {
      if (req.url === "/hold") heldRequests.push(res);
      else if (req.url === "/zelq.exe" && signed) {
        const body = fs.readFileSync(signed);
        res.writeHead(200, { "content-type": "application/octet-stream", "content-length": body.length }).end(body);
      } else res.writeHead(404).end();
    });
    await new Promise((r) => updates.listen(0, "127.0.0.1", r));
    // A copy: the restart section replaces the program file.
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-contract-"));
    fs.copyFileSync(program, path.join(dir, "zelq.exe"));
    z = await startProgram({
      program: path.join(dir, "zelq.exe"),
      env: {
        ZELQ_FAKE_AWG_EXIT: "1",
        ZELQ_FAKE_AWG_EXIT_ON: "/uninstalltunnelservice",
        ZELQ_FAKE_AWG_OUTPUT: refusal,
      },
      setup: (context) =>
        context.route(/^http:\/\/(127\.0\.0\.1|localhost):8780\//, (route) =>
          route.fulfill({ contentType: "text/html; charset=utf-8", body: programPage })),
    });
    await z.ready();
    return z;
  })();
  return programStarted;
}

const programSide = {
  get updates() {
    return `http://127.0.0.1:${updates.address().port}`;
  },
  page: () => z.page,
  async held() {
    while (heldRequests.length === 0) await new Promise((r) => setTimeout(r, 50));
  },
  async release() {
    heldRequests.shift().writeHead(404).end();
  },
  async away() {
    await z.page.goto("http://localhost:8780/elsewhere");
    await z.page.waitForFunction(() => typeof window.callNow === "function");
  },
};

after(async () => {
  for (const res of heldRequests) res.destroy();
  updates?.close();
  if (z) {
    const code = await z.close();
    assert.equal(code, 0, z.stderr);
  }
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

for (const section of sections) {
  test(`mock: ${section.name}`, async () => {
    const got = await runSection(mockSide, section);
    assert.deepEqual(got, { settled: section.settled, events: section.events });
  });
}

for (const section of sections) {
  test(`program and mock agree: ${section.name}`, { skip: noProgram, timeout: 300000 }, async () => {
    await startTheProgram();
    const real = await runSection(programSide, section);
    assert.deepEqual(real, { settled: section.settled, events: section.events });
  });
}

// How the page learns of a successful update: the new build opens the portal
// afresh, with its own version in v=. The mock reloads the page the same way.
test("program and mock agree: a successful update reloads the portal with the new build's v=", { skip: noRestart, timeout: 300000 }, async () => {
  await startTheProgram();
  await z.page.goto("http://127.0.0.1:8780/?zelqapp=1");
  const version = nextVersion;
  const startShape = (base) => new RegExp(`^${base.replace(/[.?]/g, "\\$&")}&v=${version.replace(/\./g, "\\.")}&t=\\d+$`);

  await z.page.evaluate(`callNow("update", "update", [${JSON.stringify(programSide.updates + "/zelq.exe")}]); undefined`);
  assert.equal(await z.exited, 0, z.stderr);
  await z.ready({ session: 2 });
  assert.match(z.page.url(), startShape("http://127.0.0.1:8780/?zelqapp=1"));

  await mockPageHandle.goto(mockBase);
  await mockPageHandle.waitForFunction(() => window.mock);
  const first = mockPageHandle.url();
  await mockPageHandle.evaluate((v) => window.scriptMock({ update: [{ restart: v }] }), version);
  await mockPageHandle.evaluate(`callNow("update", "update", ["http://127.0.0.1:9/zelq.exe"]); undefined`);
  await mockPageHandle.waitForURL((u) => u.href !== first);
  assert.match(mockPageHandle.url(), startShape(mockBase));
});
