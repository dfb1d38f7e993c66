// The portal developer's loop (scripts/demo --portal, run by
// scripts/demo-portal/drive.mjs): the fake client's answers from --client,
// the developer-tools address it prints, live reload, a portal that is down
// and comes back, and F5 in the window. The loop runs zelq.exe under Wine with
// real Chromium; a real server on 127.0.0.1:8780 is the portal. Needs
// ZELQ_PROGRAM and ZELQ_WINE_DIR (prefix up, stand-in registered); the rule
// syntax is checked without them. Node 20 needs --experimental-websocket.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { sourceDir, startProgram } from "./realbrowser.mjs";
import { parseClientRules, watchTree } from "../../scripts/demo-portal/live.mjs";

const program = process.env.ZELQ_PROGRAM;
const skip = !program || !process.env.ZELQ_WINE_DIR ? "needs ZELQ_PROGRAM and ZELQ_WINE_DIR" : false;
const { ZELQ_UPDATE_BUILDS: updateBuilds, ZELQ_NEXT_PROGRAM: nextProgram, ZELQ_NEXT_VERSION: next } = process.env;

// [name, --client arguments, rules file, installer] | [name, arguments, error]
const rules = [
  ["exit code and output", ['connect=fail:1:bad config'],
    { "/installtunnelservice": { exit: 1, output: "bad config", sleepMs: 0 } }, ""],
  ["output holding colons", ["disconnect=fail:1168:no tunnel: zelq"],
    { "/uninstalltunnelservice": { exit: 1168, output: "no tunnel: zelq", sleepMs: 0 } }, ""],
  ["no output", ["connect=fail:4294967295"], { "/installtunnelservice": { exit: 4294967295, output: "", sleepMs: 0 } }, ""],
  ["a delay, then success", ["connect=slow:2500:ok"], { "/installtunnelservice": { exit: 0, output: "", sleepMs: 2500 } }, ""],
  ["a delay, then failure", ["disconnect=slow:10:fail:2:x"],
    { "/uninstalltunnelservice": { exit: 2, output: "x", sleepMs: 10 } }, ""],
  ["the last rule for a command wins", ["connect=fail:1:a", "connect=ok"],
    { "/installtunnelservice": { exit: 0, output: "", sleepMs: 0 } }, ""],
  ["a failing installer", ["install=fail", "connect=ok"], { "/installtunnelservice": { exit: 0, output: "", sleepMs: 0 } },
    "failing"],
];
const refused = [
  ["unknown command", ["tunnel=ok"], "COMMAND is connect, disconnect or install"],
  ["no rule", ["connect"], "RULE is ok, fail:CODE[:OUTPUT] or slow:MS:RULE"],
  ["exit code 0 as a failure", ["connect=fail:0"], "CODE is 1 to 4294967295"],
  ["exit code too large", ["connect=fail:4294967296"], "CODE is 1 to 4294967295"],
  ["exit code not a number", ["connect=fail:x:bad"], "RULE is ok"],
  ["installer with a code", ["install=fail:1603"], "install=fail or install=ok"],
  ["delay without a rule", ["connect=slow:100"], "RULE is ok"],
];

for (const [name, args, file, installer] of rules) {
  test(`--client: ${name}`, () => {
    assert.deepEqual(parseClientRules(args), { rules: file, installer });
  });
}
for (const [name, args, message] of refused) {
  test(`--client refused: ${name}`, () => {
    assert.throws(() => parseClientRules(args), (e) => e.message.includes(message));
  });
}

// Editors save in place or by writing a new file and renaming it over the
// old one; a watch must see every save that follows either kind. Each row
// runs on a watch of the folder's own and on the poll that stands in where a
// folder cannot be watched.
test("--watch sees every save, in place or by rename, in new folders too", async (t) => {
  const saves = [
    ["in place", (f) => fs.writeFileSync(f, "in place\n")],
    ["by rename", (f) => (fs.writeFileSync(f + ".tmp", "renamed\n"), fs.renameSync(f + ".tmp", f))],
    ["in place after a rename", (f) => fs.writeFileSync(f, "in place again\n")],
    ["by rename once more", (f) => (fs.writeFileSync(f + "~", "renamed again\n"), fs.renameSync(f + "~", f))],
    ["in place once more", (f) => fs.writeFileSync(f, "and again\n")],
  ];
  for (const kind of ["watched", "polled"]) {
    await t.test(kind, async () => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-watch-"));
      fs.mkdirSync(path.join(dir, "src"));
      fs.writeFileSync(path.join(dir, "src", "app.js"), "first\n");
      const seen = [];
      let wake = () => {};
      const tree = watchTree(dir, (name) => (seen.push(name), wake()), undefined, { every: 50 });
      if (kind === "polled") tree.pollInstead(path.join(dir, "src"));
      const saved = async (name, save, what) => {
        const file = path.join(dir, name);
        seen.length = 0;
        // A poll compares modification times: make each save's its own.
        const before = fs.existsSync(file) ? fs.statSync(file).mtimeMs : 0;
        save(file);
        if (fs.statSync(file).mtimeMs === before) fs.utimesSync(file, new Date(), new Date(before + 1000));
        while (!seen.includes(name)) await new Promise((r) => (wake = r));
        assert.ok(seen.includes(name), what);
      };
      try {
        for (const [what, save] of saves) await saved(path.join("src", "app.js"), save, what);
        fs.mkdirSync(path.join(dir, "src", "new"));
        // The new folder's watch is armed once its parent reports it.
        const armed = kind === "watched" ? { watched: 3, polled: 0 } : { watched: 2, polled: 1 };
        while (tree.counts.watched < armed.watched) await new Promise((r) => setTimeout(r, 20));
        assert.deepEqual(tree.counts, armed);
        for (const [what, save] of saves.slice(0, 3)) await saved(path.join("src", "new", "page.html"), save, `new folder, ${what}`);
      } finally {
        tree.close();
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

// drive.mjs --open as scripts/demo runs it; its output, line by line.
function startDemo(args, out, exe = program) {
  const child = spawn("node", [path.join(sourceDir, "scripts", "demo-portal", "drive.mjs"), "--program", exe,
    "--out", out, "--open", "http://127.0.0.1:8780/?zelqapp=1", ...args], { stdio: ["ignore", "pipe", "pipe"], detached: true });
  const d = { child, text: "", waiters: [] };
  const add = (chunk) => {
    d.text += chunk;
    for (const w of d.waiters.splice(0)) w();
  };
  child.stdout.setEncoding("utf8").on("data", add);
  child.stderr.setEncoding("utf8").on("data", add);
  d.exited = new Promise((r) => child.on("exit", (code, signal) => (add(""), r(code ?? signal))));
  // Waits until the output from `from` on matches re.
  d.said = async (re, { timeout = 120000, from = 0 } = {}) => {
    const deadline = Date.now() + timeout;
    for (;;) {
      const m = re.exec(d.text.slice(from));
      if (m) return m;
      if (Date.now() > deadline || child.exitCode !== null) throw new Error(`the demo never said ${re}; it said:\n${d.text}`);
      await new Promise((r) => {
        d.waiters.push(r);
        setTimeout(r, 500);
      });
    }
  };
  return d;
}

// One DevTools protocol connection to a page target, as a developer's browser makes it.
async function inspect(devtools) {
  const list = await (await fetch(`${devtools}/json/list`)).json();
  const target = list.find((t) => t.type === "page" && t.url.startsWith("http://127.0.0.1:8780/"));
  assert.ok(target, `no portal page among ${JSON.stringify(list.map((t) => t.url))}`);
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error("cannot connect to " + target.webSocketDebuggerUrl));
  });
  let seq = 0;
  const pending = new Map();
  ws.onmessage = (m) => {
    const r = JSON.parse(m.data);
    pending.get(r.id)?.(r);
    pending.delete(r.id);
  };
  const evaluate = (expression) => new Promise((resolve, reject) => {
    const id = ++seq;
    pending.set(id, (r) => (r.result?.exceptionDetails || r.error ? reject(new Error(JSON.stringify(r))) : resolve(r.result.result.value)));
    ws.send(JSON.stringify({ id, method: "Runtime.evaluate", params: { expression, awaitPromise: true, returnByValue: true } }));
  });
  return { evaluate, close: () => ws.close() };
}

async function until(check, what, timeout = 90000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const v = await check().catch(() => undefined);
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 300));
  }
}

const page = (n) => `<!doctype html><meta charset="utf-8"><title>served ${n}</title><script>
  window.events = [];
  window.__zelq_vpn_event = (e) => events.push(e);
</script><h1>portal</h1>`;

// A demo cut off mid-way must not leave its zelq.exe running: the next
// start would find it and hand over to it. Ask first, then end the demo's
// whole process group (the driver, Wine's loader, the browser).
async function endDemo(demo, server, tmp) {
  if (demo.child.exitCode === null && demo.child.signalCode === null) {
    demo.child.kill("SIGINT");
    await Promise.race([demo.exited, new Promise((r) => setTimeout(r, 15000))]);
  }
  try {
    process.kill(-demo.child.pid, "SIGKILL");
  } catch {}
  server.close();
  server.closeAllConnections();
  fs.rmSync(tmp, { recursive: true, force: true });
}

test("the demo loop: portal down and back, developer tools, the client's answers, live reload", { skip, timeout: 400000 }, async () => {
  // The client the connect runs is the one this program installs (an earlier
  // test may have left another build's installed).
  spawnSync(path.join(sourceDir, "tests", "wine", "run"), [process.env.ZELQ_WINE_DIR, "msiexec", "/x",
    process.env.ZELQ_TEST_PRODUCT_CODE, "/qn"], { stdio: "ignore" });
  // A client that an earlier test copied in without its package.
  fs.rmSync(path.join(process.env.ZELQ_WINE_DIR, "prefix", "drive_c", "Program Files", "AmneziaWG"), { recursive: true, force: true });
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-demo-"));
  const watched = path.join(tmp, "site");
  fs.mkdirSync(watched);
  let served = 0;
  // The page also throws, leaves a rejection unhandled and loads a missing picture.
  const faults = `<script>Promise.reject("json: cannot unmarshal number into string");
    setTimeout(() => { throw new TypeError("boom") });</script><img src="/missing.png">`;
  const server = http.createServer((req, res) => {
    if (req.url === "/missing.png") {
      res.writeHead(404);
      return res.end();
    }
    if (req.url.startsWith("/?zelqapp=1")) served++;
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(page(served) + faults);
  });
  const demo = startDemo(["--devtools", "--watch", watched, "--seconds", "300",
    "--client", "connect=fail:1:bad config: line 3", "--client", "disconnect=slow:1500:fail:1168:no tunnel"], path.join(tmp, "out"));
  try {
    // No portal yet: the demo keeps running and shows the browser's error page.
    await demo.said(/the window shows the browser's error page/);
    const devtools = (await demo.said(/developer tools: (http:\/\/127\.0\.0\.1:\d+)/))[1];
    await new Promise((resolve, reject) => server.once("error", reject).listen(8780, "127.0.0.1", resolve));
    // Loaded once it answers (by the demo, or by Chromium's own retry of its error page).
    await until(async () => served >= 1, "the page's request once the portal answers");

    // What the page could not do is echoed, each with where it happened.
    await demo.said(/page: Uncaught \(in promise\) "json: cannot unmarshal number into string"/);
    await demo.said(/page: Uncaught TypeError: boom \(at http:\/\/127\.0\.0\.1:8780\/\?zelqapp=1/);
    await demo.said(/page: Failed to load resource: .*404.* http:\/\/127\.0\.0\.1:8780\/missing\.png/);

    // A script evaluated in the portal through the printed address.
    const cdp = await until(() => inspect(devtools), "the portal page in the developer tools");
    try {
      assert.match(await until(() => cdp.evaluate("document.title"), "the portal's title"), /^served [1-9]\d*$/);
      assert.equal(await cdp.evaluate("__zelq_vpn_connect('[Interface]')"), "started");
      const connect = await until(() => cdp.evaluate("events.find((e) => e.op === 'connect')"), "the connect event", 180000);
      assert.deepEqual(connect, { op: "connect", status: "error", error: "start tunnel: exit status 1 bad config: line 3" });
      assert.equal(await cdp.evaluate("__zelq_vpn_disconnect()"), "started");
      const disconnect = await until(() => cdp.evaluate("events.find((e) => e.op === 'disconnect')"), "the disconnect event");
      assert.deepEqual(disconnect, { op: "disconnect", status: "error", error: "exit status 1168 no tunnel" });
    } finally {
      cdp.close();
    }

    // A file saved under the watched folder reloads the page.
    fs.writeFileSync(path.join(watched, "app.js"), "// edited\n");
    await demo.said(/changed under .*app\.js; reloading the page/);
    await until(async () => served >= 2, "the reloaded page's request");
    // The request alone is not the page: wait until the reloaded document is
    // in, or closing the server below would cut its answer off mid-way.
    await until(async () => {
      const c = await inspect(devtools);
      try {
        return /^served ([2-9]|\d\d+)$/.test(await c.evaluate("document.title"));
      } finally {
        c.close();
      }
    }, "the reloaded page");

    // The portal goes away and comes back: the page is loaded again.
    await new Promise((r) => {
      server.close(r);
      server.closeAllConnections();
    });
    const reloads = served, from = demo.text.length;
    const again = await inspect(devtools);
    await again.evaluate("setTimeout(() => location.reload(), 100), 1");
    again.close();
    await demo.said(/the portal at http:\/\/127\.0\.0\.1:8780 cannot be reached/, { from });
    await new Promise((resolve) => server.listen(8780, "127.0.0.1", resolve));
    await until(async () => served > reloads, "the page loaded once the portal answered");

    // Ctrl+C in a terminal goes to the demo's whole process group: it ends
    // the demo and closes the program's window.
    process.kill(-demo.child.pid, "SIGINT");
    assert.equal(await demo.exited, 0, demo.text);
    assert.match(demo.text, /zelq\.exe ended with 0/);
    assert.doesNotMatch(demo.text, /zelq\.exe ended with [1-9]/);

    // The connect above installed the client; --client install=fail removes
    // it, or the program would never run its failing package.
    const client = path.join(process.env.ZELQ_WINE_DIR, "prefix", "drive_c", "Program Files", "AmneziaWG", "amneziawg.exe");
    assert.ok(fs.existsSync(client), "installed by the connect");
    const failing = startDemo(["--seconds", "1", "--client", "install=fail", "--test-product", process.env.ZELQ_TEST_PRODUCT_CODE],
      path.join(tmp, "out2"));
    assert.equal(await failing.exited, 0, failing.text);
    assert.match(failing.text, /removing the installed test client/);
    assert.ok(!fs.existsSync(client), failing.text);
  } finally {
    await endDemo(demo, server, tmp);
  }
});

// scripts/demo --update-build hands drive.mjs a folder of builds (named by
// what they are); the refused ones get their refusal, the newer one restarts
// the program, and the terminal says into which version.
test("the demo serves builds to update to and says when the program restarted", {
  skip: skip || (!updateBuilds || !nextProgram || !next ? "needs ZELQ_UPDATE_BUILDS, ZELQ_NEXT_PROGRAM, ZELQ_NEXT_VERSION" : false),
  timeout: 300000,
}, async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-demo-update-"));
  const builds = path.join(tmp, "updates");
  fs.mkdirSync(builds);
  fs.copyFileSync(nextProgram, path.join(builds, `zelq-${next}.exe`));
  fs.copyFileSync(path.join(updateBuilds, "wrong-signer.exe"), path.join(builds, "another-signer.exe"));
  fs.copyFileSync(path.join(updateBuilds, "same-version.exe"), path.join(builds, "same-version.exe"));
  // The update swaps the program file it runs from: a copy of its own.
  const exe = path.join(tmp, "zelq.exe");
  fs.copyFileSync(program, exe);
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(page(0));
  });
  await new Promise((resolve, reject) => server.once("error", reject).listen(8780, "127.0.0.1", resolve));
  const demo = startDemo(["--devtools", "--updates", builds, "--seconds", "240"], path.join(tmp, "out"), exe);
  try {
    const devtools = (await demo.said(/developer tools: (http:\/\/127\.0\.0\.1:\d+)/))[1];
    const address = (name) => demo.said(new RegExp(`(http://127\\.0\\.0\\.1:\\d+/${name.replaceAll(".", "\\.")})  (.*)`));
    const [good, refused, same] = [await address(`zelq-${next}.exe`), await address("another-signer.exe"), await address("same-version.exe")];
    assert.match(good[2], /a newer signed build of this program/);
    assert.match(refused[2], /another name: refused/);
    assert.match(same[2], /not newer/);
    const cdp = await until(() => inspect(devtools), "the portal page in the developer tools");
    try {
      for (const [url, error] of [[refused[1], /^download failed verification: signed by "ZELQ Someone Else"/],
        [same[1], /^update refused: version .* is not newer than /]]) {
        await cdp.evaluate(`events.length = 0, __zelq_update(${JSON.stringify(url)})`);
        const event = await until(() => cdp.evaluate("events.find((e) => e.op === 'update')"), "the refusal");
        assert.match(event.error, error);
      }
      await cdp.evaluate(`__zelq_update(${JSON.stringify(good[1])})`);
    } finally {
      cdp.close();
    }
    await demo.said(/the first zelq\.exe ended with 0/);
    await demo.said(new RegExp(`the program restarted into version ${next.replaceAll(".", "\\.")}: it opens http://127\\.0\\.0\\.1:8780/\\?zelqapp=1&v=`));
    process.kill(-demo.child.pid, "SIGINT");
    assert.equal(await demo.exited, 0, demo.text);
  } finally {
    await endDemo(demo, server, tmp);
  }
});

test("F5 and Ctrl+R in the window reload the page", { skip, timeout: 180000 }, async () => {
  let served = 0;
  const z = await startProgram({
    program,
    setup: (context) => context.route(/^http:\/\/127\.0\.0\.1:8780\//, (route) => {
      served++;
      return route.fulfill({ contentType: "text/html; charset=utf-8", body: page(served) });
    }),
  });
  try {
    await z.ready();
    await z.click("h1");
    for (const [key, expected] of [["F5", 2], ["ctrl+r", 3]]) {
      await z.key(key);
      await until(async () => served >= expected && (await z.page.title()) === `served ${expected}`, `a reload by ${key}`, 30000);
    }
  } finally {
    await z.close();
  }
});
