// zelq.exe (under Wine, with the stand-in runtime) behind real headless
// Chromium: the scripts the program adds to every document run in Chromium,
// what the page posts goes to the program as a web message with the document's
// real address, and every script the program executes runs in the page. Needs
// ZELQ_PROGRAM (zelq.exe), ZELQ_WINE_DIR and ZELQ_SOURCE_DIR; skipped without.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { LineReader, readLines } from "./realbrowser.mjs";

const program = process.env.ZELQ_PROGRAM;
const skip = !program || !process.env.ZELQ_WINE_DIR ? "needs ZELQ_PROGRAM and ZELQ_WINE_DIR" : false;

// The stand-in's side of the line protocol: events in, commands out.
function standin() {
  const events = [];
  const waiters = [];
  let socket = null;
  let seq = 0;
  let stopped = false;
  // A connection that goes on from the first (see readLines) shares its reader.
  const reader = new LineReader();
  const sockets = [];
  const server = net.createServer((s) => {
    socket = s;
    sockets.push(s);
    s.setNoDelay(true);
    readLines(s, (msg) => {
      events.push(msg);
      for (const w of waiters.splice(0)) w();
    }, reader);
  });
  return {
    server,
    events,
    stop() {
      stopped = true;
      for (const w of waiters.splice(0)) w();
      // Under Wine the first connection may stay open after the program has
      // ended, when the rest came over a new one.
      for (const s of sockets) s.destroy();
      server.close();
    },
    listen: () => new Promise((r) => server.listen(0, "127.0.0.1", () => r(server.address().port))),
    send(cmd, fields) {
      socket.write(JSON.stringify({ ...fields, cmd, id: ++seq }) + "\n");
    },
    // The first event from index `from` that passes `test`.
    async next(from, test, timeoutMs = 60000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        for (let i = from; i < events.length; i++) if (test(events[i])) return i;
        if (stopped) throw new Error("stand-in closed");
        if (Date.now() > deadline) throw new Error("timed out; last events " + JSON.stringify(events.slice(-5)));
        await new Promise((r) => {
          waiters.push(r);
          setTimeout(r, 200);
        });
      }
    },
  };
}

let s, proc, stderr = "", userDataDir, context, page, startAddress;

before(async () => {
  if (skip) return;
  s = standin();
  const port = await s.listen();
  const run = path.join(process.env.ZELQ_SOURCE_DIR, "tests", "wine", "run");
  proc = spawn(run, [process.env.ZELQ_WINE_DIR, program], {
    env: { ...process.env, ZELQ_STANDIN_PORT: String(port) },
    stdio: ["ignore", "ignore", "pipe"],
  });
  proc.stderr.on("data", (d) => (stderr += d));
  const nav = await s.next(0, (e) => e.ev === "navigate");
  startAddress = s.events[nav].uri;
  const scripts = s.events.slice(0, nav).filter((e) => e.ev === "addScript").map((e) => e.script);
  assert.equal(scripts.length, 3);

  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-e2e-"));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.ZELQ_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  // The portal and a page of another origin, answered without a server.
  const html = "<!doctype html><title>portal</title><p>portal</p>";
  await context.route(/^http:\/\/(127\.0\.0\.1|localhost):8780\//, (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: html }));
  // What the page posts reaches the program with the posting document's address.
  await context.exposeBinding("__relayPost", ({ frame }, json) => s.send("message", { source: frame.url(), json }));
  await context.addInitScript({
    content: `window.chrome = window.chrome || {};
      window.chrome.webview = { postMessage(m) { window.__relayPost(JSON.stringify(m)); } };`,
  });
  for (const script of scripts) await context.addInitScript({ content: script });
  page = context.pages()[0] || (await context.newPage());
  // The runtime's idea of the current document follows the page's own.
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame()) s.send("pageNavigation", { uri: frame.url(), stage: "committed" });
  });

  // Every script the program executes runs in the page, in order.
  let from = 0;
  (async () => {
    for (;;) {
      const i = await s.next(from, (e) => e.ev === "executeScript", 24 * 3600 * 1000).catch(() => -1);
      if (i < 0) return;
      from = i + 1;
      await page.evaluate(s.events[i].script).catch(() => {});
    }
  })();
  await page.goto(startAddress);
});

after(async () => {
  await context?.close();
  if (proc && proc.exitCode === null) {
    s.send("closeWindow", {});
    await new Promise((r) => {
      const t = setTimeout(() => (proc.kill(), r()), 20000);
      proc.on("exit", () => (clearTimeout(t), r()));
    });
  }
  s?.stop();
  if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true });
});

// Settles a call in the page; rejections come back as {rejected, type}.
function settle(call) {
  return page.evaluate(async (call) => {
    try {
      return { resolved: await (0, eval)(call) };
    } catch (e) {
      return { rejected: e, type: typeof e };
    }
  }, call);
}

test("the program's page functions answer in the portal page", { skip }, async () => {
  assert.match(startAddress, /^http:\/\/127\.0\.0\.1:8780\/\?zelqapp=1&v=0\.2\.0&t=\d+$/);
  assert.deepEqual(await settle(`__zelq_vpn_connect()`), { rejected: "function arguments mismatch", type: "string" });
  assert.deepEqual(await settle(`__zelq_vpn_disconnect(1)`), { rejected: "function arguments mismatch", type: "string" });
  assert.deepEqual(await settle(`__zelq_vpn_connect(5)`), {
    rejected: "json: cannot unmarshal number into string",
    type: "string",
  });
});

test("a call's work reports to the page's receiver: undefined is a blank configuration", { skip }, async () => {
  await page.evaluate(() => {
    window.events = [];
    window.__zelq_vpn_event = (e) => window.events.push(e);
  });
  assert.deepEqual(await settle(`__zelq_vpn_connect(undefined)`), { resolved: "started" });
  await page.waitForFunction(() => window.events.length > 0, null, { timeout: 60000 });
  assert.deepEqual(await page.evaluate(() => window.events), [
    { error: "empty config", op: "connect", status: "error" },
  ]);
});

test("a document of another origin has the functions but every call is refused", { skip }, async () => {
  await page.goto("http://localhost:8780/elsewhere");
  assert.equal(await page.evaluate(() => typeof window.__zelq_update), "function");
  assert.deepEqual(await settle(`__zelq_update("https://example.invalid/zelq.exe")`), {
    rejected: "origin not allowed",
    type: "string",
  });
  await page.goto(startAddress);
});
