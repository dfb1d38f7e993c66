// Figures of zelq.exe with real Chromium behind the stand-in runtime (HELP below says which).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { parseArgs } from "node:util";
import { fileURLToPath } from "node:url";

const HELP = `Figures of zelq.exe with real Chromium behind the stand-in runtime.

node bench/browser/run.mjs [--build build/bench] [--starts 5] [--calls 500] [--json]

Prints, median and 99th percentile in milliseconds, each beside a baseline
measured in the same run and their ratio:
  - process start -> the portal's first paint in the program's window;
    baseline: the same chain (Wine, the stand-in, Chromium, the window
    host) with a minimal host, tests/win/webview/webview_probe.exe, which
    shows the window and navigates to the same page and does nothing else;
    the two start in turn;
  - page call -> "started" and page call -> its event, timed in the page
    (a blank connect: the program answers "started" and its task reports
    "empty config"); baseline: a page call answered straight back by the
    driver through the same DevTools connection.
--json prints the figures as one JSON object instead (bench/run reads it).
Needs a built build tree; brings the Wine environment up and down itself
when it is not up already.`;

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const { values: opt } = parseArgs({
  options: { build: { type: "string", default: path.join(root, "build", "bench") }, starts: { type: "string", default: "5" },
    calls: { type: "string", default: "500" }, json: { type: "boolean" }, help: { type: "boolean", short: "h" } },
});
if (opt.help) {
  console.log(HELP);
  process.exit(0);
}
const build = path.resolve(opt.build);
const wineDir = path.join(build, "wine");
process.env.ZELQ_WINE_DIR = wineDir;
process.env.ZELQ_SOURCE_DIR = root;
const { startProgram } = await import(path.join(root, "tests", "e2e", "realbrowser.mjs"));

const zelq = path.join(build, "zelq.exe");
const probe = path.join(build, "tests", "win", "webview", "webview_probe.exe");
const dll = path.join(build, "tests", "fixtures", "standin", "runtime", "EmbeddedBrowserWebView.dll");
for (const f of [zelq, probe, dll]) if (!fs.existsSync(f)) throw new Error(`missing ${f}: build the tree first`);

const PORTAL = "http://127.0.0.1:8780/";
// The heading changes colour for its first seconds: a still page may paint
// its only picture before the driver sees its document commit, and the
// driver then waits for a picture that never comes.
const page = `<!doctype html><meta charset="utf-8"><title>portal</title>
<style>@keyframes k { from { color: #000 } to { color: #222 } } h1 { animation: k .1s 30 alternate }</style>
<h1>ZELQ portal</h1><p>benchmark page</p>`;
const route = (context) =>
  context.route(/^http:\/\/127\.0\.0\.1:8780\//, (r) => r.fulfill({ contentType: "text/html; charset=utf-8", body: page }));

function pct(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.max(0, Math.min(v.length - 1, Math.round((p / 100) * v.length + 0.5) - 1))];
}
function report(name, values, base) {
  const f = (x) => x.toFixed(2).padStart(9);
  console.log(`${name.padEnd(44)} n=${String(values.length).padEnd(4)} median ${f(pct(values, 50))} ms  p99 ${f(pct(values, 99))} ms` +
    (base ? `   baseline median ${f(pct(base, 50))} ms  p99 ${f(pct(base, 99))} ms  ratio ${(pct(values, 50) / pct(base, 50)).toFixed(1)}x / ${(pct(values, 99) / pct(base, 99)).toFixed(1)}x` : ""));
}

const broughtUp = !fs.existsSync(path.join(wineDir, "env"));
if (broughtUp) spawnSync(path.join(root, "tests", "wine", "up"), [wineDir], { stdio: "ignore" });
try {
  const reg = spawnSync("python3", [path.join(root, "tests", "support", "runtime.py"), "register", dll], { encoding: "utf8" });
  if (reg.status !== 0) throw new Error(`register the stand-in: ${reg.stderr}`);

  // Start -> first paint of the portal in the window, of the program and of
  // the minimal host, in turn.
  async function toFirstPaint(program, args) {
    let navigatedAt = null, paintedAt = null;
    const z = await startProgram({
      program, args, setup: route, log: () => {},
      onFrame: (s, meta, at) => {
        if (navigatedAt !== null && paintedAt === null) paintedAt = at;
      },
    });
    await z.next(() => !!z.page);
    z.page.on("framenavigated", (f) => {
      if (f === z.page.mainFrame() && f.url().startsWith(PORTAL) && navigatedAt === null) navigatedAt = performance.now();
    });
    await z.ready();
    const took = paintedAt - z.startedAt;
    await z.close();
    return took;
  }
  const toPaint = [], basePaint = [];
  for (let n = 0; n < Number(opt.starts); n++) {
    toPaint.push(await toFirstPaint(zelq, []));
    basePaint.push(await toFirstPaint(probe, ["--size", "1200", "820", "--navigate", PORTAL + "?zelqapp=1"]));
  }

  // Page calls, timed in the page.
  const z = await startProgram({ program: zelq, setup: route, log: () => {} });
  await z.ready();
  await z.context.exposeBinding("__bench_echo", () => "started");
  await z.page.reload(); // the binding is there from the next document on
  await z.page.waitForFunction(() => typeof window.__bench_echo === "function");
  await z.page.waitForFunction(() => document.getAnimations().length === 0, null, { timeout: 30000 }); // a still page for the calls
  const calls = Number(opt.calls);
  const [program, baseline] = await z.page.evaluate(async (n) => {
    const started = [], events = [], base = [];
    for (let i = 0; i < n; i++) {
      let eventAt = 0;
      const got = new Promise((r) => (window.__zelq_vpn_event = () => ((eventAt = performance.now()), r())));
      const t0 = performance.now();
      await window.__zelq_vpn_connect("");
      started.push(performance.now() - t0);
      await got;
      events.push(eventAt - t0);
      const b0 = performance.now();
      await window.__bench_echo();
      base.push(performance.now() - b0);
    }
    return [{ started, events }, base];
  }, calls);
  await z.close();

  if (opt.json) {
    const figure = (v, base) => ({ median: pct(v, 50), p99: pct(v, 99), baseMedian: pct(base, 50), baseP99: pct(base, 99) });
    console.log(JSON.stringify({ paint: figure(toPaint, basePaint), started: figure(program.started, baseline),
      event: figure(program.events, baseline) }));
  } else {
    const wine = spawnSync("wine", ["--version"], { encoding: "utf8" }).stdout.trim();
    const chromium = spawnSync(process.env.ZELQ_CHROMIUM || "/usr/bin/chromium", ["--version"], { encoding: "utf8" }).stdout.trim();
    console.log(`real-browser figures (${wine}, ${chromium}, zelq.exe under Wine with the stand-in)`);
    report("process start -> portal's first paint", toPaint, basePaint);
    report("page call -> \"started\"", program.started, baseline);
    report("page call -> event", program.events, baseline);
  }
} finally {
  if (broughtUp) spawnSync(path.join(root, "tests", "wine", "down"), [wineDir], { stdio: "ignore" });
}
