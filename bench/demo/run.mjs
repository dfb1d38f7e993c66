// The portal developer's loop, timed as a developer meets it: scripts/demo
// --portal from the command line to the page in the window, and from the end
// of the demo to the command's return.
//
//   node bench/demo/run.mjs [--fresh] [--runs 3]
//
// Prints, in seconds, each beside the baseline of this run (the stand-in's
// Chromium alone: started, the same page loaded and painted, closed) and their
// ratio, and the goal:
//   - fresh clone: a clone of this checkout's HEAD, its first scripts/demo
//     --portal, without a compiler cache; from the command to the page in the
//     window, minus the time spent installing packages (only with --fresh:
//     it compiles everything);
//   - new address: scripts/demo --portal with an address not used before;
//   - relaunch: scripts/demo --portal again with the same address (median);
//   - shutdown: from the demo's end ("closing the window") to the command's
//     return (median).
// The portal is a server of this benchmark on 127.0.0.1.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const { values: opt } = parseArgs({
  options: { fresh: { type: "boolean" }, runs: { type: "string", default: "3" }, help: { type: "boolean", short: "h" } },
});
if (opt.help) {
  console.log("Usage: node bench/demo/run.mjs [--fresh] [--runs 3]   (see the top of the file)");
  process.exit(0);
}
const { chromium } = await import(path.join(root, "tests", "e2e", "node_modules", "playwright-core", "index.mjs"));

const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end("<!doctype html><title>bench portal</title><h1>bench portal</h1>");
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

// One scripts/demo --portal run in checkout `dir`; times of its lines.
function demo(dir, address, env = {}) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const child = spawn(path.join(dir, "scripts", "demo"), ["--portal", address, "--seconds", "2"],
      { cwd: dir, env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
    const at = {};
    let text = "";
    const line = (l) => {
      const t = (performance.now() - t0) / 1000;
      if (l.startsWith("building the demo")) at.built ??= t;
      if (/^the window shows http/.test(l)) at.shown ??= t;
      if (l.startsWith("closing the window")) at.closing ??= t;
    };
    for (const s of [child.stdout, child.stderr]) {
      let buf = "";
      s.setEncoding("utf8").on("data", (d) => {
        text += d;
        buf += d;
        let nl;
        while ((nl = buf.indexOf("\n")) >= 0) {
          line(buf.slice(0, nl));
          buf = buf.slice(nl + 1);
        }
      });
    }
    child.on("exit", (code) => {
      at.exit = (performance.now() - t0) / 1000;
      if (code !== 0 || at.shown === undefined) reject(new Error(`scripts/demo ended with ${code}:\n${text.slice(-3000)}`));
      else resolve(at);
    });
  });
}

// The baseline: the stand-in's Chromium alone, with the demo's arguments.
async function chromiumAlone() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-bench-"));
  const t0 = performance.now();
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: process.env.ZELQ_CHROMIUM || "/usr/bin/chromium", headless: true, viewport: null,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  const page = context.pages()[0] || (await context.newPage());
  const cdp = await context.newCDPSession(page);
  const frame = new Promise((r) => cdp.once("Page.screencastFrame", r));
  await cdp.send("Page.startScreencast", { format: "jpeg", quality: 85 });
  await page.goto(`${base}/baseline/`, { waitUntil: "load" });
  await frame;
  const start = (performance.now() - t0) / 1000;
  const t1 = performance.now();
  await context.close();
  const close = (performance.now() - t1) / 1000;
  fs.rmSync(dir, { recursive: true, force: true });
  return { start, close };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rows = [];
const row = (name, seconds, baseline, goal) =>
  rows.push([name, seconds.toFixed(1), baseline.toFixed(2), (seconds / baseline).toFixed(0) + "x", goal]);

const baselines = [];
for (let i = 0; i < 3; i++) baselines.push(await chromiumAlone());
const startBase = median(baselines.map((b) => b.start));
const closeBase = median(baselines.map((b) => b.close));

if (opt.fresh) {
  const clone = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-fresh-"));
  execFileSync("git", ["clone", "-q", root, clone]);
  const env = { CCACHE_DISABLE: "1", CMAKE_CXX_COMPILER_LAUNCHER: "", CMAKE_C_COMPILER_LAUNCHER: "" };
  const at = await demo(clone, `${base}/fresh/`, env);
  // Packages are installed before "building the demo" is said.
  row("fresh clone: to the page", at.shown - at.built, startBase, "<= 180 s");
  fs.rmSync(clone, { recursive: true, force: true });
}

const address = `${base}/app-${process.pid}-${Date.now()}/`;
const first = await demo(root, address);
row("new address: to the page", first.shown, startBase, "rebuilds what holds the address");
const relaunch = [], shutdown = [first.exit - first.closing];
for (let i = 0; i < Number(opt.runs); i++) {
  const at = await demo(root, address);
  relaunch.push(at.shown);
  shutdown.push(at.exit - at.closing);
}
row("relaunch: to the page (median)", median(relaunch), startBase, "<= 10 s");
row("shutdown: to the command's return (median)", median(shutdown), closeBase, "<= 3 s");
server.close();

console.log(`baseline, the stand-in's Chromium alone: start to the page painted ${startBase.toFixed(2)} s, close ${closeBase.toFixed(2)} s`);
const widths = [44, 8, 10, 7, 0];
console.log(["figure", "seconds", "baseline", "ratio", "goal"].map((h, i) => h.padEnd(widths[i])).join(" "));
for (const r of rows) console.log(r.map((c, i) => String(c).padEnd(widths[i])).join(" "));
