// zelq.exe under Wine with real Chromium behind the stand-in runtime: the
// portal is painted in the program's window and operated through it with X
// input, as a person would. Needs ZELQ_PROGRAM, ZELQ_WINE_DIR and
// ZELQ_SOURCE_DIR (the prefix brought up, the stand-in registered); skipped without.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startProgram, sourceDir } from "./realbrowser.mjs";

const program = process.env.ZELQ_PROGRAM;
const skip = !program || !process.env.ZELQ_WINE_DIR ? "needs ZELQ_PROGRAM and ZELQ_WINE_DIR" : false;

const PORTAL = "http://127.0.0.1:8780";
const OTHER = "http://localhost:8780";
// Everything a configuration or an error text may hold that could break a
// script, a JSON text or an HTML page on its way.
const special = `quote " apostrophe ' backslash \\ \\u0041 <b>&amp; </script><script>alert(1)</script> \u2028 \u2029 😀 é\nline\r\n\ttab`;

const buttons = `
<button id="connect" onclick="call('__zelq_vpn_connect', window.conf)">connect</button>
<button id="disconnect" onclick="call('__zelq_vpn_disconnect')">disconnect</button>
<button id="update" onclick="call('__zelq_update', window.updateAddress)">update</button>
<button id="mismatch" onclick="call('__zelq_vpn_connect')">connect without a configuration</button>
<button id="clip" onclick="readClipboard()">read the clipboard</button>
<input id="text" autocomplete="off">`;
const common = `<meta charset="utf-8"><style>
  body { margin: 0; font: 16px sans-serif; } button, input { display: block; width: 320px; height: 36px; margin: 4px; }
  #tall { height: 3000px; background: linear-gradient(#fff, #36c); }
</style><script>
  window.seenAtLoad = ["__zelq_vpn_connect", "__zelq_vpn_disconnect", "__zelq_update"].map((n) => typeof window[n]);
  window.log = [];
  window.__zelq_vpn_event = (e) => log.push({ event: e });
  function call(name, ...args) {
    window[name](...args).then((v) => log.push({ name, resolved: v }), (v) => log.push({ name, rejected: v, type: typeof v }));
  }
  function readClipboard() {
    navigator.clipboard.writeText("zelq clipboard").catch(() => {})
      .then(() => navigator.clipboard.readText())
      .then((t) => log.push({ clipboard: t }), (e) => log.push({ clipboardError: e.name }));
  }
</script>`;
const pages = {
  [`${PORTAL}/`]: `<!doctype html><title>portal</title>${common}<h1 id="title">portal</h1>${buttons}
    <a id="away" href="${OTHER}/other">another origin</a><br>
    <iframe id="child" src="${OTHER}/frame" width="400" height="90"></iframe><div id="tall"></div>`,
  [`${OTHER}/other`]: `<!doctype html><title>other</title>${common}<h1>another origin</h1>${buttons}
    <a id="back" href="${PORTAL}/?zelqapp=1">back to the portal</a>`,
  [`${OTHER}/frame`]: `<!doctype html>${common}<button id="frame-disconnect" onclick="call('__zelq_vpn_disconnect')">disconnect from a frame</button>`,
};

let z, tmp, awgLog;

before(async () => {
  if (skip) return;
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-window-"));
  awgLog = path.join(tmp, "calls.log");
  z = await startProgram({
    program,
    // The client removes tunnels with a failure whose output is the special text.
    env: {
      ZELQ_FAKE_AWG_LOG: "Z:" + awgLog.replaceAll("/", "\\"),
      ZELQ_FAKE_AWG_EXIT: "1",
      ZELQ_FAKE_AWG_EXIT_ON: "/uninstalltunnelservice",
      ZELQ_FAKE_AWG_OUTPUT: special,
    },
    // The portal and a page of another origin, answered inside the browser.
    setup: (context) =>
      context.route(/^http:\/\/(127\.0\.0\.1|localhost):8780\//, (route) => {
        const u = new URL(route.request().url());
        const body = pages[u.origin + u.pathname];
        return body ? route.fulfill({ contentType: "text/html; charset=utf-8", body }) : route.fulfill({ status: 404, body: "" });
      }),
  });
  await z.ready();
});

after(async () => {
  if (!z) return;
  const code = await z.close();
  assert.equal(code, 0, `exit code ${code}; stderr: ${z.stderr}; last events: ${JSON.stringify(z.events.slice(-12)).slice(0, 3000)}`);
  fs.rmSync(tmp, { recursive: true, force: true });
});

const pageLog = (frame = z.page) => frame.evaluate(() => window.log);
async function waitLog(count, frame = z.page, timeout = 120000) {
  await frame.waitForFunction((n) => window.log.length >= n, count, { timeout });
  return pageLog(frame);
}
const eventScripts = () => z.events.filter((e) => e.ev === "executeScript" && e.script.includes("__zelq_vpn_event("));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test("the portal is painted in the window, with the functions there before its first script and the settings applied", { skip, timeout: 240000 }, async () => {
  assert.match(z.page.url(), /^http:\/\/127\.0\.0\.1:8780\/\?zelqapp=1&v=\d+\.\d+\.\d+&t=\d+$/);
  assert.deepEqual(await z.page.evaluate(() => window.seenAtLoad), ["function", "function", "function"]);
  // The child frame of another origin has them too (the program's scripts run in every document).
  const child = z.page.frames().find((f) => f.url() === `${OTHER}/frame`);
  assert.deepEqual(await child.evaluate(() => window.seenAtLoad), ["function", "function", "function"]);
  const settings = Object.fromEntries(z.events.filter((e) => e.ev === "setting").map((e) => [e.name, e.value]));
  assert.equal(settings.AreDevToolsEnabled, false);
  assert.equal(settings.AreDefaultContextMenusEnabled, false);

  // The window shows the page's pixels: the heading's dark text on white.
  const w = await z.window();
  assert.equal(w.page.width, w.clientWidth);
  assert.equal(w.page.height, w.clientHeight);
  // The first picture after the commit may come before the text is drawn,
  // and the window paints a picture on its next turn: look again a while.
  const shot = path.join(tmp, "window.png");
  const deadline = Date.now() + 20000;
  let colours;
  for (;;) {
    await z.screenshot(shot);
    colours = spawnSync("convert", [shot, "-crop", `${w.page.width}x60+${w.page.x - w.x}+${w.page.y - w.y}`, "-format", "%k", "info:"], { encoding: "utf8" });
    if (Number(colours.stdout) > 2 || Date.now() > deadline) break;
    await z.painted();
  }
  assert.ok(Number(colours.stdout) > 2, `the page area holds a picture: ${colours.stdout} ${colours.stderr}`);
});

test("each operation's promise and event reach the page from buttons clicked in the window, special characters unchanged", { skip, timeout: 240000 }, async () => {
  await z.page.evaluate(([conf, update]) => {
    window.log = [];
    window.conf = conf;
    window.updateAddress = update;
  }, [special, "http://127.0.0.1:9/zelq.exe"]);

  await z.click("#connect");
  let log = await waitLog(2);
  assert.deepEqual(log, [{ name: "__zelq_vpn_connect", resolved: "started" }, { event: { op: "connect", status: "ok" } }]);
  // The client got the configuration byte for byte, through the stored file.
  const calls = fs.readFileSync(awgLog, "utf8").trim().split("\n").map((l) => l.split("\t").slice(3));
  const install = calls.find((c) => c[0] === "/installtunnelservice");
  const conf = spawnSync(path.join(sourceDir, "tests", "wine", "run"), [z.wineDir, "winepath", "-u", install[1]], { encoding: "utf8" }).stdout.trim();
  assert.equal(fs.readFileSync(conf, "utf8"), special);

  await z.click("#disconnect");
  log = await waitLog(4);
  assert.deepEqual(log[2], { name: "__zelq_vpn_disconnect", resolved: "started" });
  assert.equal(log[3].event.op, "disconnect");
  assert.equal(log[3].event.status, "error");
  assert.ok(log[3].event.error.endsWith(" " + special), JSON.stringify(log[3].event.error));

  await z.click("#update");
  log = await waitLog(6);
  assert.deepEqual(log[4], { name: "__zelq_update", resolved: "started" });
  assert.equal(log[5].event.op, "update");
  assert.equal(log[5].event.status, "error");

  await z.click("#mismatch");
  log = await waitLog(7);
  assert.deepEqual(log[6], { name: "__zelq_vpn_connect", rejected: "function arguments mismatch", type: "string" });
});

test("clipboard-read: the portal reads without a prompt", { skip, timeout: 240000 }, async () => {
  await z.page.evaluate(() => (window.log = []));
  await z.click("#clip");
  assert.deepEqual(await waitLog(1), [{ clipboard: "zelq clipboard" }]);
  const decided = z.events.filter((e) => e.ev === "done" && e.kind === 6);
  assert.equal(decided.at(-1).state, 1);
  assert.match(decided.at(-1).uri, /^http:\/\/127\.0\.0\.1:8780\//);
});

test("a child frame of another origin gets no answer and starts no work", { skip, timeout: 240000 }, async () => {
  const child = z.page.frames().find((f) => f.url() === `${OTHER}/frame`);
  const before = { events: eventScripts().length, messages: z.events.filter((e) => e.ev === "done" && "handlers" in e).length };
  await z.click("#frame-disconnect", { frame: child });
  await child.waitForFunction(() => navigator.userActivation.hasBeenActive);
  await sleep(3000);
  assert.deepEqual(await pageLog(child), []);
  assert.equal(eventScripts().length, before.events);
  assert.equal(z.events.filter((e) => e.ev === "done" && "handlers" in e).length, before.messages);
});

test("a page of another origin reached by a link: calls refused with no work, no clipboard", { skip, timeout: 240000 }, async () => {
  const nav = z.page.waitForURL(`${OTHER}/other`);
  await z.click("#away");
  await nav;
  await z.page.waitForLoadState("load");
  assert.deepEqual(await z.page.evaluate(() => window.seenAtLoad), ["function", "function", "function"]);
  const before = eventScripts().length;
  await z.click("#disconnect");
  assert.deepEqual(await waitLog(1), [{ name: "__zelq_vpn_disconnect", rejected: "origin not allowed", type: "string" }]);
  await z.click("#clip");
  assert.deepEqual((await waitLog(2))[1], { clipboardError: "NotAllowedError" });
  const decided = z.events.filter((e) => e.ev === "done" && e.kind === 6);
  assert.equal(decided.at(-1).state, 0);
  assert.match(decided.at(-1).uri, /^http:\/\/localhost:8780\//);
  await sleep(2000);
  assert.equal(eventScripts().length, before);

  const back = z.page.waitForURL(/^http:\/\/127\.0\.0\.1:8780\//);
  await z.click("#back");
  await back;
  await z.page.waitForLoadState("load");
});

test("wheel and keyboard input to the window reach the page", { skip, timeout: 240000 }, async () => {
  await z.page.evaluate(() => window.scrollTo(0, 0));
  await z.click("#text");
  await z.page.waitForFunction(() => document.activeElement && document.activeElement.id === "text");
  const value = async (want) => {
    await z.page.waitForFunction((w) => document.getElementById("text").value === w, want, { timeout: 10000 }).catch(() => {});
    return z.page.evaluate(() => document.getElementById("text").value);
  };
  // On failure: what the window received, and where the keyboard focus was.
  const keys = async () => {
    const w = await z.window().catch(() => ({}));
    const input = z.events.filter((e) => e.ev === "input" && e.kind !== "mouseMoved").slice(-30);
    return JSON.stringify({ foreground: w.foreground, focused: w.focused, pageFocused: w.pageFocused, input });
  };
  await z.type("Zelq 42");
  assert.equal(await value("Zelq 42"), "Zelq 42", await keys());
  await z.key("BackSpace");
  assert.equal(await value("Zelq 4"), "Zelq 4", await keys());
  await z.wheel(200, 300, 3);
  await z.page.waitForFunction(() => window.scrollY > 0, null, { timeout: 10000 });
});

test("resizing the window re-lays out the page at the new size", { skip, timeout: 240000 }, async () => {
  for (const [width, height] of [[900, 640], [1300, 900]]) {
    const w = await z.resize(width, height);
    await z.page.waitForFunction(([cw, ch]) => window.innerWidth === cw && window.innerHeight === ch,
      [w.clientWidth, w.clientHeight], { timeout: 15000 });
    // A picture of the new size reaches the window.
    const s = z.session;
    await z.next(() => s.lastFrame && s.lastFrame.deviceWidth === w.clientWidth && s.lastFrame.deviceHeight === w.clientHeight, { timeout: 15000 });
  }
});
