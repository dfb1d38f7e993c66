// The test host (bridge_host.exe: the real window host and bridge) under Wine
// behind real headless Chromium: where scripts land while the page navigates
// away, and how the page comes back when its renderer or its browser ends.
// Needs ZELQ_BRIDGE_HOST, ZELQ_WINE_DIR and ZELQ_SOURCE_DIR; skipped without.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { startProgram } from "./realbrowser.mjs";

const host = process.env.ZELQ_BRIDGE_HOST;
const skip = !host || !process.env.ZELQ_WINE_DIR ? "needs ZELQ_BRIDGE_HOST and ZELQ_WINE_DIR" : false;

// The portal page (on 127.0.0.1) keeps every event it gets. The foreign page
// (on localhost: another origin) is held back until the test lets it go.
let server, portal, foreign;
let heldForeign = [];
let foreignAsked = null;

before(async () => {
  if (skip) return;
  server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    if (req.url.startsWith("/elsewhere")) {
      heldForeign.push(res);
      foreignAsked?.();
      return;
    }
    res.end(`<!doctype html><title>portal</title><script>
      window.got = [];
      window.__zelq_vpn_event = (e) => window.got.push(e);
    </script><p>portal</p>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = server.address().port;
  portal = `http://127.0.0.1:${port}/page`;
  foreign = `http://localhost:${port}/elsewhere`;
});

after(() => server?.close());

// Resolves once fn() (run again and again) gives a truthy value.
async function until(fn, what, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const v = await fn().catch(() => undefined);
    if (v) return v;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The portal is showing in the program's current page and its functions work.
async function portalIsBack(z, tag) {
  await until(
    () => z.page.evaluate(() => location.pathname === "/page" && Array.isArray(window.got) && typeof __test_once === "function"),
    "the portal document",
  );
  assert.equal(await z.page.evaluate((t) => __test_once(t), tag), "started");
  await until(() => z.page.evaluate((t) => window.got.some((e) => e.status === t), tag), `event ${tag}`);
}

test("events queued while the page navigates to a foreign origin do nothing there; an unguarded one would", { skip }, async () => {
  const z = await startProgram({
    program: host,
    args: [portal],
    keepRecords: false,
    // The foreign page has a receiver from its very start.
    setup: (context) =>
      context.addInitScript({
        content: `if (location.hostname === "localhost") { window.got = []; window.__zelq_vpn_event = (e) => window.got.push(e); }`,
      }),
  });
  try {
    await z.ready();
    await portalIsBack(z, "before");
    // Two tasks that report once released: one through the bridge, one with
    // the host's check alone.
    assert.equal(await z.page.evaluate(() => __test_hold()), "started");
    assert.equal(await z.page.evaluate(() => __test_unguarded("during")), "started");

    // The page starts to leave for the foreign page, which does not answer yet.
    const asked = new Promise((r) => (foreignAsked = r));
    await z.page.evaluate((u) => setTimeout(() => (location.href = u), 0), foreign);
    await asked;
    // The program's browser knows of the navigation under way.
    await z.next((e) => e.ev === "done" && e.pending === foreign);

    // The portal document, still the current one, releases the tasks (its
    // message goes to the program as the browser would hand it over): their
    // events are handed to the browser while the navigation is under way.
    const from = z.events.length;
    await z.call("message", { source: portal, json: JSON.stringify({ id: "r.1", name: "__test_release", args: [] }) });
    const landed = (op) => (e) => e.ev === "executeScript" && e.script.includes(`"op":"${op}"`);
    const guardedAt = await z.next(landed("held"), { from });
    const unguardedAt = await z.next(landed("unguarded"), { from });
    // The browser still names the portal's document as current, so the
    // host's own check let both through; they run in the page being loaded.
    assert.equal(z.events[guardedAt].document, foreign);
    assert.equal(z.events[unguardedAt].document, foreign);

    for (const res of heldForeign.splice(0)) res.end(`<!doctype html><title>elsewhere</title><p>elsewhere</p>`);
    await until(() => z.page.evaluate(() => location.hostname === "localhost" && window.got.length > 0), "the unguarded event");
    // The negative control reached the foreign page; the bridge's event did not.
    assert.deepEqual(await z.page.evaluate(() => window.got), [{ op: "unguarded", status: "during" }]);
  } finally {
    for (const res of heldForeign.splice(0)) res.end();
    assert.equal(await z.close(), 0);
  }
});

test("the portal comes back after its renderer and then its browser end, and a task started before reports to it", { skip }, async () => {
  const z = await startProgram({ program: host, args: [portal], keepRecords: false });
  try {
    await z.ready();
    await portalIsBack(z, "first");
    // A task that runs through both failures and ends only when released.
    assert.equal(await z.page.evaluate(() => __test_hold()), "started");

    await z.failRenderer();
    const reloadAt = await z.next((e) => e.ev === "reload");
    // The reloaded document has replaced the old one.
    await z.next((e) => e.ev === "done" && e.source === portal && e.pending === "", { from: reloadAt });
    await portalIsBack(z, "after renderer");

    const hellos = z.events.filter((e) => e.ev === "hello").length;
    await z.endBrowser();
    await z.next((e) => e.ev === "hello" && z.events.filter((x) => x.ev === "hello").length > hellos);
    await until(async () => z.page && !z.page.isClosed() && z.page.url() === portal, "the new browser's page");
    await portalIsBack(z, "after browser");

    assert.equal(await z.page.evaluate(() => __test_release()), "started");
    await until(() => z.page.evaluate(() => window.got.some((e) => e.op === "held")), "the held task's event");
    assert.deepEqual(await z.page.evaluate(() => window.got.filter((e) => e.op === "held")), [{ op: "held", status: "released" }]);
  } finally {
    assert.equal(await z.close(), 0);
  }
});
