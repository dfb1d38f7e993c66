// The portal kit's module against the real program: zelq.exe under Wine with
// real Chromium behind the stand-in runtime, the portal painted in the
// program's window and its button clicked there. Real client runs (the fake
// AmneziaWG), real update requests to a server on 127.0.0.1. Needs
// ZELQ_PROGRAM, ZELQ_WINE_DIR and ZELQ_SOURCE_DIR; skipped without.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { startProgram, sourceDir } from "./realbrowser.mjs";

const program = process.env.ZELQ_PROGRAM;
const skip = !program || !process.env.ZELQ_WINE_DIR ? "needs ZELQ_PROGRAM and ZELQ_WINE_DIR" : false;

const kitFile = (name) => fs.readFileSync(path.join(sourceDir, "portal", name));
// The portal: its own receiver, the module, and one button that starts the
// calls the test has planned, each recorded as it settles.
const portalHtml = `<!doctype html><meta charset="utf-8"><title>portal</title>
<style>button, a { display: block; width: 300px; height: 40px; margin: 4px; }</style>
<button id="run" onclick="run()">run the plan</button>
<a id="away" href="http://localhost:8780/elsewhere">another origin</a>
<script>
  window.settled = [];
  window.received = [];
  window.plan = [];
  window.__zelq_vpn_event = (e) => received.push(e);
  function run() {
    settled.length = 0;
    for (const [label, op, ...args] of plan)
      zelq[op](...args).then(
        (value) => settled.push({ label, resolved: value }),
        (why) => settled.push({ label, rejected: why, type: typeof why }));
  }
</script>
<script type="module">
  import * as zelq from "/portal/zelq.mjs";
  import { startDiagnostics } from "/portal/diagnostics.mjs";
  window.zelq = zelq;
  // A connect takes over 700 ms (its pause between the client's commands):
  // every connect here counts as long.
  window.diag = startDiagnostics({ longConnectMs: 100 });
</script>`;
// What the fake client says when it refuses to remove a tunnel.
const refusal = `no tunnel "zelq" <&> \u2028 \u{1F600}`;

let z, updates, held = [];

before(async () => {
  if (skip) return;
  // Update downloads: /hold answers only when the test lets it.
  updates = http.createServer((req, res) => {
    if (req.url === "/hold") held.push(res);
    else res.writeHead(404).end();
  });
  await new Promise((r) => updates.listen(0, "127.0.0.1", r));

  z = await startProgram({
    program,
    env: {
      ZELQ_FAKE_AWG_EXIT: "1",
      ZELQ_FAKE_AWG_EXIT_ON: "/uninstalltunnelservice",
      ZELQ_FAKE_AWG_OUTPUT: refusal,
      ZELQ_FAKE_AWG_SLEEP_MS: "200",
    },
    // The portal's origin and another one, answered inside the browser.
    setup: (context) =>
      context.route(/^http:\/\/(127\.0\.0\.1|localhost):8780\//, (route) => {
        const kit = /^\/portal\/(zelq|diagnostics)\.mjs$/.exec(new URL(route.request().url()).pathname);
        return route.fulfill(kit
          ? { contentType: "text/javascript", body: kitFile(`${kit[1]}.mjs`) }
          : { contentType: "text/html; charset=utf-8", body: portalHtml });
      }),
  });
  await z.ready();
  await z.page.waitForFunction(() => window.zelq);
});

after(async () => {
  for (const res of held) res.destroy();
  updates?.close();
  if (!z) return;
  const code = await z.close();
  assert.equal(code, 0, z.stderr);
});

// Plans the calls, clicks the button in the program's window, and waits until
// `count` of them have settled. The click reaches the page some time after
// xdotool returns: the record is emptied first, so that outcomes of an earlier
// run never count as this run's.
async function clickRun(plan, count = plan.length) {
  await z.page.evaluate((p) => {
    window.plan = p;
    window.settled.length = 0;
  }, plan);
  await z.click("#run");
  await z.page.waitForFunction((n) => window.settled.length >= n, count, { timeout: 120000 });
  return z.page.evaluate(() => window.settled);
}
const byLabel = (list) => Object.fromEntries(list.map(({ label, ...rest }) => [label, rest]));

test("queued tunnel operations each settle with their own outcome", { skip }, async () => {
  const plan = [
    ["connect one", "connect", "[Interface]\n# one"],
    ["disconnect", "disconnect"],
    ["blank", "connect", null],
    ["mismatch", "connect"],
    ["number", "connect", 5],
    ["connect two", "connect", "[Interface]\n# two"],
  ];
  assert.deepEqual(byLabel(await clickRun(plan)), {
    "connect one": { resolved: { op: "connect", status: "ok" } },
    disconnect: { rejected: "exit status 1 " + refusal, type: "string" },
    blank: { rejected: "empty config", type: "string" },
    mismatch: { rejected: "function arguments mismatch", type: "string" },
    number: { rejected: "json: cannot unmarshal number into string", type: "string" },
    "connect two": { resolved: { op: "connect", status: "ok" } },
  });
  // The page's own receiver saw the four outcomes, in the order of the calls.
  assert.deepEqual((await z.page.evaluate(() => window.received)).slice(-4).map((e) => `${e.op}:${e.error ?? e.status}`), [
    "connect:ok",
    "disconnect:exit status 1 " + refusal,
    "connect:empty config",
    "connect:ok",
  ]);
});

test("an update rejects with its failure, and one made while another runs is refused", { skip }, async () => {
  const base = `http://127.0.0.1:${updates.address().port}`;
  await z.page.evaluate((p) => (window.plan = p), [["running", "update", `${base}/hold`]]);
  await z.click("#run");
  while (held.length === 0) await new Promise((r) => setTimeout(r, 50));
  // The first update's promise is still pending; the run resets the record.
  assert.deepEqual(
    byLabel(await clickRun([["second", "update", `${base}/other`], ["ftp", "update", "ftp://127.0.0.1/zelq.exe"]])),
    {
      second: { rejected: "update already in progress", type: "string" },
      ftp: { rejected: "update already in progress", type: "string" },
    },
  );
  held.shift().writeHead(404).end();
  await z.page.waitForFunction(() => window.settled.length >= 3, null, { timeout: 60000 });
  assert.deepEqual((await z.page.evaluate(() => window.settled))[2], {
    label: "running",
    rejected: "download status 404",
    type: "string",
  });

  assert.deepEqual(await clickRun([["ftp", "update", "ftp://127.0.0.1/zelq.exe"]]), [
    { label: "ftp", rejected: 'Get "ftp://127.0.0.1/zelq.exe": unsupported protocol scheme "ftp"', type: "string" },
  ]);
});

test("the diagnostics recorder keeps what the page saw and each cause of silence, across a reload, without secrets", { skip }, async () => {
  const base = `http://127.0.0.1:${updates.address().port}`;
  const version = new URL(z.page.url()).searchParams.get("v");
  await z.page.evaluate(() => diag.clear());
  // A reload while a connect runs: the next document notices the call it lost.
  await z.page.evaluate(() => {
    __zelq_vpn_connect("[Interface]\nPrivateKey = sEcReT-kEy");
    location.reload();
  });
  await z.page.waitForFunction(() => window.diag && diag.causes.includes("reload"), null, { timeout: 60000 });
  await z.page.evaluate(async (base) => {
    // Tunnel operations run one at a time: once this one is done, so is the lost connect.
    await zelq.disconnect().catch(() => {});
    // An event while the page has no receiver of its own.
    const own = window.__zelq_vpn_event;
    window.__zelq_vpn_event = undefined;
    await zelq.connect(null).catch(() => {});
    window.__zelq_vpn_event = own;
    await zelq.update(`${base.replace("//", "//zelq:hunter2@")}/missing`).catch(() => {});
    await zelq.connect("a".repeat(70000)).catch(() => {});
    await zelq.connect("[Interface]\nPrivateKey = sEcReT-kEy");
    // A call from a frame of the portal's own origin, which the program never answers.
    const frame = document.createElement("iframe");
    frame.src = "/frame";
    document.body.append(frame);
    await new Promise((r) => (frame.onload = r));
    while (!frame.contentWindow.diag) await new Promise((r) => setTimeout(r, 20));
    frame.contentWindow.__zelq_vpn_connect("[Interface]");
  }, base);
  const report = await z.page.evaluate(() => diag.report());
  const stored = await z.page.evaluate(() => JSON.stringify(sessionStorage));
  for (const secret of ["sEcReT", "hunter2"]) {
    assert.ok(!report.includes(secret), report);
    assert.ok(!stored.includes(secret), stored);
  }
  assert.match(report, new RegExp(`^program version: ${version.replaceAll(".", "\\.")}$`, "m"));
  // The lost connect's event reaches the new document either before its kit
  // runs (lost unseen) or after (an event no call waits for): both are right.
  const causes = (await z.page.evaluate(() => diag.causes)).filter((c) => c !== "unmatched").sort();
  assert.deepEqual(causes, ["longInstall", "noReceiver", "reload", "tooLarge"]);
  for (const line of [
    /\] call: #\d+ connect\(config of 35 characters\) \(direct call\)$/m, // the document before the reload
    /\] cause: the page was reloaded or left while a call was under way.*\(connect call #\d+ of document \d+/m,
    /\] event: #\d+ event connect: error "empty config"$/m,
    /\] cause: an event arrived before the page set window.__zelq_vpn_event/m,
    new RegExp(`\\] call: #\\d+ update\\("http://zelq:\\*\\*\\*@127\\.0\\.0\\.1:${updates.address().port}/missing"\\)$`, "m"),
    /\] event: #\d+ event update: error "download status 404"$/m,
    /\] refused: #\d+ connect refused: "call too large: more than 65536 bytes"$/m,
    /\] cause: a call too large for the program/m,
    /\] cause: a connect under way for long: a first connect installs the VPN client/m,
    /\] event: #\d+ event connect: ok$/m,
    // The frame's own record, in the top-level document's report.
    /^in child frames of this tab:$/m,
    /\] cause: a call from a child frame: the program answers only the top-level document.*\(this document is a child frame\)$/m,
    /\] call: #\d+ connect\(config of 11 characters\) \(direct call\)$/m,
  ]) assert.match(report, line);
});

test("a document of another origin is refused, and the refusal is all it gets", { skip }, async () => {
  await z.click("#away");
  await z.page.waitForURL("http://localhost:8780/elsewhere");
  await z.page.waitForFunction(() => window.zelq);
  assert.deepEqual(await clickRun([["away", "disconnect"]]), [
    { label: "away", rejected: "origin not allowed", type: "string" },
  ]);
});
