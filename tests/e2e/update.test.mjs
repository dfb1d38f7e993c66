// An update clicked in the portal, with real Chromium behind the stand-in:
// the program downloads a signed build from a local server, swaps its file,
// restarts, and the restarted program shows the portal again. Needs
// ZELQ_PROGRAM, ZELQ_SIGNED_PROGRAM (the same program signed as the test
// update signer, whose root the prefix trusts) and ZELQ_WINE_DIR.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { startProgram } from "./realbrowser.mjs";

const program = process.env.ZELQ_PROGRAM;
const signed = process.env.ZELQ_SIGNED_PROGRAM;
const skip = !program || !signed || !process.env.ZELQ_WINE_DIR ? "needs ZELQ_PROGRAM, ZELQ_SIGNED_PROGRAM and ZELQ_WINE_DIR" : false;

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
    // The old instance's browser still holds the profile folder when the new
    // one starts: the runtime answers busy until it has gone (played by the
    // test runtime: two busy answers).
    name: "the restarted program reaches the portal while the old one's browser still holds the profile",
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
    await z.page.evaluate((a) => (window.updateAddress = a), `http://127.0.0.1:${server.address().port}/zelq.exe`);
    await z.click("#update");

    // The first program ends with success; a second one connects and shows the portal.
    // Its end closes its connection to the browser, and with it the page: that,
    // not the page's log, is what is waited for (the Wine process may be
    // reported gone later than its page). A failed update shows in the log.
    const failed = z.page.waitForFunction(() => window.log.length > 1, null, { timeout: 120000 })
      .then(() => z.page.evaluate(() => window.log))
      .catch(() => first.ended.then(() => "ended"));
    const ended = await Promise.race([first.ended.then(() => "ended"), failed]);
    assert.equal(ended, "ended", `${JSON.stringify(ended)} ${z.stderr}`);
    assert.equal(await z.exited, 0, z.stderr);
    const second = await z.ready({ session: 2 });
    assert.equal(second.number, 2);
    const busy = z.events.filter((e) => e.session === 2 && e.ev === "fault" && e.cause === "ending");
    assert.equal(busy.length, row.busy ?? 0);
    assert.match(z.page.url(), /^http:\/\/127\.0\.0\.1:8780\/\?zelqapp=1&v=[\d.]+&t=\d+$/);
    assert.equal(await z.page.locator("#version").textContent(), new URL(z.page.url()).searchParams.get("v"));
    assert.equal(served, 1);
    // The program file is the new build; the old one, left aside, is gone at the restart.
    assert.ok(fs.readFileSync(exe).equals(newBuild));
    assert.ok(!fs.existsSync(exe + ".old"), "the old file is removed by the restarted program");
    assert.ok(!fs.existsSync(exe + ".new"));
    // The new program's window is operated as before.
    assert.equal(await z.page.evaluate(() => typeof window.__zelq_update), "function");
  } finally {
    await z.close();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
