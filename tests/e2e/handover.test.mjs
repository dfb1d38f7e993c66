// The hand-over to a new build, with real Chromium behind the stand-in: the
// program under test downloads a signed newer build from a local server,
// swaps its file, lets go of its browser and starts the new build, which
// either gives its signal (and is kept) or is rolled back, the old page then
// coming back in the same window. One row per case; each checks the page's
// event, the window shown, the program file's bytes, that no ".new" or
// ".old" is left, and which process serves. Needs ZELQ_PROGRAM,
// ZELQ_NEXT_PROGRAM (the signed zelq.exe of the next version, with its builds
// that fail at their start beside it),
// ZELQ_HANDOVER_BOUND (the seconds the program under test gives a new build)
// and ZELQ_WINE_DIR.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { execFile } from "node:child_process";
import { holdName, sourceDir, startAgain, startProgram } from "./realbrowser.mjs";

const program = process.env.ZELQ_PROGRAM;
// The signed zelq.exe of the next version, and beside it its builds that
// fail at their start (NEXT-exit1.exe, ...).
const next = process.env.ZELQ_NEXT_PROGRAM;
// The program as it was before the hand-over protocol (not made in a
// shallow clone, which lacks its commit).
const todays = process.env.ZELQ_TODAYS_PROGRAM;
const bound = Number(process.env.ZELQ_HANDOVER_BOUND || 60);
const skip = !program || !next || !process.env.ZELQ_WINE_DIR ? "needs ZELQ_PROGRAM, ZELQ_NEXT_PROGRAM and ZELQ_WINE_DIR" : false;

// The portal: records events; with ?call in its own address it calls a page
// function as soon as it loads (before the new build can have its answer).
const portal = (callAtLoad) => `<!doctype html><meta charset="utf-8"><title>portal</title>
<h1 id="version"></h1>
<script>
  document.getElementById("version").textContent = new URLSearchParams(location.search).get("v");
  window.log = [];
  window.__zelq_vpn_event = (e) => log.push({ event: e });
  ${callAtLoad ? `__zelq_vpn_disconnect().then((v) => log.push({ resolved: v }), (v) => log.push({ rejected: v }));` : ""}
</script>`;

const rows = [
  { name: "a good newer build serves; the old process ends after its signal; a start afterwards shows it",
    build: "none", kept: true, startAfter: true },
  { name: "a build that exits 1 at start is rolled back, and a connect made afterwards works", build: "exit1",
    error: "new build did not start: exit status 1", connectAfter: true },
  { name: "a build that crashes at start is rolled back", build: "crash",
    error: "new build did not start: exit status 0xc0000005" },
  { name: "a build that never gets a page is rolled back after the bound", build: "noPage",
    error: `new build showed no page within ${bound} s` },
  // Another start in the session meanwhile waits for the verdict, then shows
  // the window that survived: never a third.
  { name: "a start during a hand-over waits for the rollback and shows the old window", build: "noPage",
    error: `new build showed no page within ${bound} s`, startDuring: true },
  { name: "a signal after the bound is refused and the build rolled back", build: "lateSignal",
    error: `new build showed no page within ${bound} s` },
  // Runtimes before 94.0.992.31: the old build watches its browser process
  // instead of the event.
  { name: "a runtime without ICoreWebView2Environment5 still hands over", build: "none", kept: true,
    env: { ZELQ_STANDIN_NO_ENVIRONMENT5: "1" } },
  // A new build whose browser options differ from the old one's: the old
  // browser on the profile folder, still ending, refuses the other options
  // twice; the new build tries again and serves. And after such a build is
  // rolled back, the old build meets the new one's ending browser the same
  // way, and its own browser comes back on its own options.
  { name: "a build with other browser options serves", build: "otherOptions", kept: true, otherOptions: true,
    env: { ZELQ_STANDIN_ENDING: "2" } },
  { name: "a rollback after a build with other browser options brings the old browser back", build: "otherOptionsNoPage",
    error: `new build showed no page within ${bound} s`, otherOptions: true, env: { ZELQ_STANDIN_ENDING: "2" } },
  { name: "a build whose portal cannot be reached (connection refused) is kept", build: "none", kept: true,
    portalDown: true },
  { name: "a page call before the verdict is answered started and runs after kept", build: "none", kept: true,
    callAtLoad: true },
  { name: "the user closes the new window before the signal: the old file back, no window, no event",
    build: "noPage", closeNew: true },
  { name: "the old window closed during the hand-over closes once the rollback is done", build: "noPage",
    error: `new build showed no page within ${bound} s`, closeOld: true },
  // Today's build starts its successor without a channel and ends without
  // closing its browser: the new build starts as any start does.
  { name: "a build started by today's build (before the hand-over) serves", build: "none", kept: true, old: "today" },
  { name: "a start after a killed hand-over leaves .old for support", build: "noPage", kill: true },
  // Every client command takes a while: the swap waits for the connect's
  // install command and its event.
  { name: "an update asked while a connect runs swaps only after the connect's event", build: "none", kept: true,
    connectFirst: true, env: { ZELQ_FAKE_AWG_SLEEP_MS: "1500" } },
];

// Ends a Windows process of the test prefix at once, as a crash or the
// task manager would.
const kill = (pid) => new Promise((resolve) =>
  execFile(path.join(sourceDir, "tests", "wine", "run"), [process.env.ZELQ_WINE_DIR, "taskkill", "/F", "/PID", String(pid)],
    () => resolve()));

const config = "[Interface]\nPrivateKey = x\n";
const connectEvent = (e) => e.ev === "executeScript" && /"op":"connect"/.test(e.script);

const until = async (what, timeout = 30000) => {
  const deadline = Date.now() + timeout;
  while (!(await what())) {
    if (Date.now() > deadline) return false;
    await new Promise((r) => setTimeout(r, 200));
  }
  return true;
};

for (const row of rows)
test(row.name, {
  skip: skip || (row.old === "today" && !(todays && fs.existsSync(todays)) &&
    "today's build was not made: this clone lacks its commit (a shallow clone cannot make it)"),
  timeout: 300000,
}, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-handover-"));
  const exe = path.join(dir, "zelq.exe");
  fs.copyFileSync(row.old === "today" ? todays : program, exe);
  const before = fs.readFileSync(exe);
  const newBuild = fs.readFileSync(row.build === "none" ? next : next.replace(/\.exe$/, `-${row.build}.exe`));
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": newBuild.length });
    res.end(newBuild);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  let updated = false;
  const z = await startProgram({
    program: exe,
    env: row.env,
    setup: (context) =>
      context.route(/^http:\/\/127\.0\.0\.1:8780\//, (route) => {
        if (updated && row.portalDown) return route.abort("connectionrefused");
        return route.fulfill({ contentType: "text/html; charset=utf-8", body: portal(updated && row.callAtLoad) });
      }),
  });
  try {
    const old = await z.ready();
    if (row.connectFirst) await z.page.evaluate((c) => __zelq_vpn_connect(c), config);
    await z.page.evaluate((a) => __zelq_update(a), `http://127.0.0.1:${server.address().port}/zelq.exe`);
    updated = true;
    // The old build lets go of its browser before the new one starts (today's
    // build does not).
    if (row.old !== "today") await z.next((e) => e.session === 1 && e.ev === "closed", { timeout: 60000 });
    const startsBrowser = !["exit1", "crash"].includes(row.build);
    const second = startsBrowser ? (await z.next(() => z.sessions.length >= 2, { timeout: 60000 }), z.sessions[1]) : null;
    if (row.closeOld) await old.call("closeWindow");
    const during = row.startDuring ? startAgain(z, exe) : null;
    if (row.closeNew) {
      await z.next((e) => e.session === 2 && e.ev === "navigate" || e.session === 2 && e.ev === "createController", { timeout: 60000 });
      await second.call("closeWindow");
    }

    if (row.kill) {
      // The old process dies before its verdict: the new file stays
      // unproven, and a start of it that shows no page keeps the way back.
      const oldPid = z.events.find((e) => e.session === 1 && e.ev === "hello").pid;
      await z.next((e) => e.session === 2 && e.ev === "addScript", { timeout: 60000 });
      await kill(oldPid);
      await z.exited;
      // The new build still runs, its window up: a start shows it.
      const shown = await startAgain(z, exe);
      assert.equal(shown.code, 0, shown.err);
      assert.equal(z.sessions.length, 2, "no third view");
      await second.call("closeWindow");
      await second.ended;
      z.launch(exe);
      await z.next(() => z.sessions.length >= 3, { timeout: 60000 });
      await z.next((e) => e.session === 3 && e.ev === "addScript" && /__zelq_update/.test(e.script), { timeout: 60000 });
      assert.ok(fs.readFileSync(exe).equals(newBuild), "the unproven build stays at the program path");
      assert.ok(fs.existsSync(exe + ".old") && fs.readFileSync(exe + ".old").equals(before), ".old survives");
      // The start after the killed one is the running program, its own window up.
      assert.equal((await z.sessions[2].call("window")).visible, true);
      await z.sessions[2].call("closeWindow");
      await z.sessions[2].ended;
    } else if (row.kept) {
      // A page that cannot be reached shows Chromium's error page, no portal.
      if (row.portalDown) await z.next((e) => e.session === 2 && e.ev === "navigate", { timeout: 60000 });
      const s = row.portalDown ? z.sessions[1] : await z.ready({ session: 2 });
      assert.equal(await z.exited, 0, z.stderr);
      assert.ok(await until(() => !fs.existsSync(exe + ".old")), "the old file is gone once the old process has ended");
      // The old build let go of its browser, through the event where the runtime has it.
      const watched = z.events.filter((e) => e.session === 1 && e.ev === "handler" && e.event === "BrowserProcessExited");
      if (row.old !== "today") assert.equal(watched.length > 0, !row.env?.ZELQ_STANDIN_NO_ENVIRONMENT5);
      assert.ok(fs.readFileSync(exe).equals(newBuild), "the program file is the new build");
      if (row.portalDown) assert.ok(await until(() => s.page.url().startsWith("chrome-error:")), s.page.url());
      else assert.equal(await s.page.evaluate(() => typeof window.__zelq_update), "function");
      if (row.connectFirst) {
        // The connect's event reached the old page before it let go of its browser.
        const connected = z.events.findIndex((e) => e.session === 1 && connectEvent(e));
        const closed = z.events.findIndex((e) => e.session === 1 && e.ev === "closed");
        assert.ok(connected >= 0 && connected < closed, "the connect's event comes before the swap");
        assert.ok(z.events[connected].script.includes('{"op":"connect","status":"ok"}'), z.events[connected].script);
      }
      if (row.callAtLoad) {
        await s.page.waitForFunction(() => window.log.some((l) => l.event?.op === "disconnect"), null, { timeout: 60000 });
        const log = await s.page.evaluate(() => window.log);
        assert.deepEqual(log[0], { resolved: "started" });
      }
      if (row.startAfter) {
        // The new build holds the name now: a start shows its window and ends.
        await s.call("minimizeWindow");
        const again = await startAgain(z, exe);
        assert.equal(again.code, 0, again.err);
        assert.equal(z.sessions.length, 2, "no other view");
        const w = await s.call("window");
        assert.equal(w.minimized, false);
        assert.equal(w.foreground, true);
      }
      // The new build serves: a later update goes through to its own download.
      if (!row.portalDown) {
        await s.page.evaluate(() => __zelq_update("http://127.0.0.1:1/none.exe"));
        await s.page.waitForFunction(() => window.log.some((l) => l.event?.op === "update"), null, { timeout: 60000 });
        const event = (await s.page.evaluate(() => window.log)).find((l) => l.event?.op === "update").event;
        assert.match(event.error, /^Get "http:\/\/127\.0\.0\.1:1\/none\.exe": /);
      }
    } else if (row.closeNew) {
      // The user closed it: the old one puts its file back and ends quietly.
      assert.equal(await z.exited, 0, z.stderr);
      assert.ok(fs.readFileSync(exe).equals(before), "the old program file is back");
      assert.equal(z.events.filter((e) => e.session === 1 && e.ev === "hello").length, 1, "the old browser never came back");
      assert.equal(z.events.filter((e) => e.ev === "executeScript" && /"op":"update"/.test(e.script)).length, 0);
    } else {
      // Rolled back: the old browser comes back in the same window on a new
      // start address, and then the page hears why.
      const hellos = () => z.events.filter((e) => e.session === 1 && e.ev === "hello").length;
      assert.ok(await until(() => hellos() >= 2, (bound + 60) * 1000), `the old browser comes back ${z.stderr}`);
      const back = await z.next((e) => e.session === 1 && e.ev === "navigate" && e.at > 0, { from: z.events.findIndex((e) => e.session === 1 && e.ev === "closed"), timeout: 60000 });
      assert.match(z.events[back].uri, /^http:\/\/127\.0\.0\.1:8780\/\?zelqapp=1&v=[\d.]+&t=\d+$/);
      await z.next((e) => e.session === 1 && e.ev === "executeScript" && /"op":"update"/.test(e.script), { timeout: 60000 });
      const script = z.events.find((e) => e.session === 1 && e.ev === "executeScript" && /"op":"update"/.test(e.script)).script;
      assert.ok(script.includes(JSON.stringify({ error: row.error, op: "update", status: "error" })), script);
      if (!row.closeOld) {
        await old.page.waitForFunction(() => window.log.some((l) => l.event?.op === "update"), null, { timeout: 30000 });
        const log = await old.page.evaluate(() => window.log);
        assert.deepEqual(log.find((l) => l.event?.op === "update").event, { op: "update", status: "error", error: row.error });
        const w = await old.call("window");
        assert.equal(w.visible, true);
        assert.equal(w.title, "ZELQ");
        if (during) {
          const third = await during;
          assert.equal(third.code, 0, third.err);
          assert.equal(z.sessions.length, 2, "no third view");
          assert.equal((await old.call("window")).foreground, true);
        }
        if (row.connectAfter) {
          const page = z.sessions[0].page;
          await page.evaluate((c) => __zelq_vpn_connect(c), config);
          await page.waitForFunction(() => window.log.some((l) => l.event?.op === "connect"), null, { timeout: 120000 });
          const event = (await page.evaluate(() => window.log)).find((l) => l.event?.op === "connect").event;
          assert.deepEqual(event, { op: "connect", status: "ok" });
        }
      } else {
        assert.equal(await z.exited, 0, z.stderr);
      }
      assert.ok(fs.readFileSync(exe).equals(before), "the old program file is back");
      assert.ok(!fs.existsSync(exe + ".old"));
      assert.ok(await until(() => !fs.existsSync(exe + ".new")), "no .new is left");
    }
    if (row.otherOptions) {
      // Each environment's options as the runtime saw them, in order.
      const hellos = (session) => z.events.filter((e) => e.session === session && e.ev === "hello");
      // Counted from the old build's letting go (the profile folder outlives a row).
      const released = z.events.findIndex((e) => e.session === 1 && e.ev === "closed");
      const refusedOptions = (session) => z.events.filter((e, i) => i > released && e.session === session &&
        e.ev === "fault" && e.outcome === "0x8007139F").length;
      assert.ok(hellos(1).every((h) => !h.options), "the old build gives no options");
      assert.ok(hellos(2).every((h) => h.options && /\narguments=--disable-features=msSmartScreenProtection\n/.test(h.browserOptions)),
        JSON.stringify(hellos(2)));
      // The ending browser with other options refused the new build twice,
      // and a rolled-back build's browser the old one twice.
      assert.equal(refusedOptions(2), 2);
      assert.equal(refusedOptions(1), row.kept ? 0 : 2);
    }
    assert.ok(!fs.existsSync(exe + ".new"));
    if (!startsBrowser) assert.equal(z.sessions.length, 1, "a build that fails at its start shows no browser");
    if (process.env.ZELQ_HANDOVER_TRACE) console.log(JSON.stringify(z.events.map((e) => [e.session, e.ev, e.uri ?? e.event ?? ""])));
  } finally {
    await z.close();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Another session's instance of the same program file swapping it: its
// machine-wide lock is held, so this update fails and touches no file.
test("an update while another process holds the program file's lock gets update in progress",
  { skip: skip || (!process.env.ZELQ_NAME_HOLDER && "needs ZELQ_NAME_HOLDER"), timeout: 300000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-handover-"));
    const exe = path.join(dir, "zelq.exe");
    fs.copyFileSync(program, exe);
    const before = fs.readFileSync(exe);
    const newBuild = fs.readFileSync(next);
    const server = http.createServer((req, res) => {
      res.writeHead(200, { "content-type": "application/octet-stream", "content-length": newBuild.length });
      res.end(newBuild);
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const other = await holdName("swap", "Z:" + exe.replaceAll("/", "\\"));
    const z = await startProgram({
      program: exe,
      setup: (context) => context.route(/^http:\/\/127\.0\.0\.1:8780\//, (route) =>
        route.fulfill({ contentType: "text/html; charset=utf-8", body: portal(false) })),
    });
    try {
      const s = await z.ready();
      await s.page.evaluate((a) => __zelq_update(a), `http://127.0.0.1:${server.address().port}/zelq.exe`);
      await s.page.waitForFunction(() => window.log.some((l) => l.event?.op === "update"), null, { timeout: 60000 });
      const event = (await s.page.evaluate(() => window.log)).find((l) => l.event?.op === "update").event;
      assert.deepEqual(event, { op: "update", status: "error", error: "update in progress" });
      assert.ok(fs.readFileSync(exe).equals(before), "the program file is untouched");
      assert.ok(!fs.existsSync(exe + ".new") && !fs.existsSync(exe + ".old"));
      assert.equal(z.sessions.length, 1);
    } finally {
      await other.end();
      assert.equal(await z.close(), 0);
      server.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
