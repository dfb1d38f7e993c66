// An update clicked in the portal, with real Chromium behind the stand-in:
// the program downloads a signed newer build from a local server, swaps its
// file, restarts, and the restarted program shows the portal again with its
// own version. Needs ZELQ_PROGRAM, ZELQ_NEXT_PROGRAM (zelq.exe of a higher
// version, built from these sources and signed with the build's test signer
// key, under a root the prefix trusts), ZELQ_NEXT_VERSION and ZELQ_WINE_DIR.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { startProgram } from "./realbrowser.mjs";

const program = process.env.ZELQ_PROGRAM;
const signed = process.env.ZELQ_NEXT_PROGRAM;
const nextVersion = process.env.ZELQ_NEXT_VERSION;
const skip = !program || !signed || !nextVersion || !process.env.ZELQ_WINE_DIR
  ? "needs ZELQ_PROGRAM, ZELQ_NEXT_PROGRAM, ZELQ_NEXT_VERSION and ZELQ_WINE_DIR" : false;

// A wait that ends: on time it gives the value, else it fails naming what was
// waited for and the program's last events.
function within(z, promise, what, ms = 120000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} not within ${ms} ms; events ${JSON.stringify(z.events.slice(-8))}`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const portal = `<!doctype html><meta charset="utf-8"><title>portal</title>
<style>button { width: 300px; height: 40px; }</style>
<h1 id="version"></h1><button id="update" onclick="update()">update</button>
<script>
  document.getElementById("version").textContent = new URLSearchParams(location.search).get("v");
  window.log = [];
  window.__zelq_vpn_event = (e) => log.push({ event: e });
  function update() {
    __zelq_update(window.updateAddress).then((v) => log.push({ resolved: v }), (v) => log.push({ rejected: v }));
  }
</script>`;

for (const row of [
  { name: "an update clicked in the portal swaps the program file, restarts it, and the new program shows the portal", env: {} },
  {
    // A start after a build that did not let go of its browser (a build
    // from before the hand-over, which ends without closing it): the old
    // browser still holds the profile folder, and the runtime answers busy
    // until it has gone (played by the test runtime: two busy answers).
    name: "a start after a build that did not let go of its browser reaches the portal",
    env: { ZELQ_STANDIN_ENDING: "2" },
    busy: 2,
  },
])
test(row.name, { skip, timeout: 300000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-update-"));
  const exe = path.join(dir, "zelq.exe");
  fs.copyFileSync(program, exe);
  const newBuild = fs.readFileSync(signed);
  let served = 0;
  const server = http.createServer((req, res) => {
    served++;
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": newBuild.length });
    res.end(newBuild);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));

  const z = await startProgram({
    program: exe,
    env: row.env,
    setup: (context) =>
      context.route(/^http:\/\/127\.0\.0\.1:8780\//, (route) =>
        route.fulfill({ contentType: "text/html; charset=utf-8", body: portal })),
  });
  try {
    await z.ready();
    const first = z.session;
    const firstVersion = new URL(z.page.url()).searchParams.get("v");
    await z.page.evaluate((a) => (window.updateAddress = a), `http://127.0.0.1:${server.address().port}/zelq.exe`);
    await z.click("#update");

    // The first program ends with success; a second one connects and shows the portal.
    // Its end closes its connection to the browser, and with it the page: that,
    // not the page's log, is what is waited for (the Wine process may be
    // reported gone later than its page). A failed update shows in the log.
    const failed = z.page.waitForFunction(() => window.log.length > 1, null, { timeout: 120000 })
      .then(() => z.page.evaluate(() => window.log))
      .catch(() => first.ended.then(() => "ended"));
    const ended = await within(z, Promise.race([first.ended.then(() => "ended"), failed]), "the first program's end",
                               150000);
    assert.equal(ended, "ended", `${JSON.stringify(ended)} ${z.stderr}`);
    assert.equal(await within(z, z.exited, "the first program's exit status"), 0, z.stderr);
    const second = await z.ready({ session: 2 });
    assert.equal(second.number, 2);
    const busy = z.events.filter((e) => e.session === 2 && e.ev === "fault" && e.cause === "ending");
    assert.equal(busy.length, row.busy ?? 0);
    assert.match(z.page.url(), /^http:\/\/127\.0\.0\.1:8780\/\?zelqapp=1&v=[\d.]+&t=\d+$/);
    // The new build's own version, higher than the first's.
    assert.notEqual(firstVersion, nextVersion);
    assert.equal(new URL(z.page.url()).searchParams.get("v"), nextVersion);
    assert.equal(await z.page.locator("#version").textContent(), nextVersion);
    assert.equal(served, 1);
    // The program file is the new build; the old one, left aside, is gone at the restart.
    assert.ok(fs.readFileSync(exe).equals(newBuild));
    assert.ok(!fs.existsSync(exe + ".old"), "the old file is removed by the restarted program");
    assert.ok(!fs.existsSync(exe + ".new"));
    // The new program's window is operated as before.
    assert.equal(await within(z, z.page.evaluate(() => typeof window.__zelq_update), "the new page's functions"),
                 "function");
  } finally {
    await z.close();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// A signed build of this program that is not newer is refused before the
// swap: the page hears why, and the program runs on as it was.
test("an update to a build of the running version is refused and changes nothing", { skip, timeout: 300000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-update-"));
  const exe = path.join(dir, "zelq.exe");
  fs.copyFileSync(program, exe);
  const original = fs.readFileSync(exe);
  const sameVersion = fs.readFileSync(path.join(path.dirname(signed), "same-version.exe"));
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": sameVersion.length });
    res.end(sameVersion);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const z = await startProgram({
    program: exe,
    setup: (context) =>
      context.route(/^http:\/\/127\.0\.0\.1:8780\//, (route) =>
        route.fulfill({ contentType: "text/html; charset=utf-8", body: portal })),
  });
  try {
    await z.ready();
    const version = new URL(z.page.url()).searchParams.get("v");
    await z.page.evaluate((a) => (window.updateAddress = a), `http://127.0.0.1:${server.address().port}/zelq.exe`);
    await z.click("#update");
    await z.page.waitForFunction(() => window.log.length >= 2, null, { timeout: 120000 });
    const log = await z.page.evaluate(() => window.log);
    assert.deepEqual(log, [
      { resolved: "started" },
      { event: { op: "update", status: "error", error: `update refused: version ${version} is not newer than ${version}` } },
    ]);
    assert.ok(fs.readFileSync(exe).equals(original));
    assert.ok(!fs.existsSync(exe + ".new") && !fs.existsSync(exe + ".old"));
  } finally {
    await z.close();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
