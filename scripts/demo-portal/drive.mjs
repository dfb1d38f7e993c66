// Drives the demo (see scripts/demo): zelq.exe under Wine with real Chromium
// behind the stand-in runtime, operated through its window as a person would.
//
//   drive.mjs --program EXE --next SIGNED_EXE --out DIR          the demo portal tour
//   drive.mjs --program EXE --out DIR --open ADDRESS [--seconds N] [--live]
//             [--devtools] [--watch DIR] [--client COMMAND=RULE]... [--test-product CODE]
//             [--updates DIR]   (serves the builds in DIR for __zelq_update)
//   drive.mjs --check-client COMMAND=RULE...   prints the installer the rules need
//
// ZELQ_WINE_DIR names the running demo prefix. --test-product is the product
// code of the working test client, removed first when a rule needs the
// program to run its failing package.
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { startProgram } from "../../tests/e2e/realbrowser.mjs";
import {
  devtoolsTargets, freePort, inspectorAddress, isErrorPage, parseClientRules, reloadWhenBack, shown, watchAndReload,
  writeRules,
} from "./live.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const { values: opt } = parseArgs({
  options: {
    program: { type: "string" }, next: { type: "string" }, out: { type: "string" },
    open: { type: "string" }, seconds: { type: "string" }, live: { type: "boolean" },
    "chromium-arg": { type: "string", multiple: true },
    devtools: { type: "boolean" }, watch: { type: "string" }, client: { type: "string", multiple: true },
    "check-client": { type: "boolean" }, "test-product": { type: "string" }, updates: { type: "string" },
  },
  allowPositionals: true,
});
if (opt["check-client"]) {
  try {
    const { installer } = parseClientRules(process.argv.slice(3));
    console.log(installer);
  } catch (e) {
    console.error(`scripts/demo: ${e.message}`);
    process.exit(2);
  }
  process.exit(0);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const say = (text) => console.log(text);
fs.mkdirSync(opt.out, { recursive: true });

// The fake client reads its answers from this file at every call; the tour
// changes them between clicks, a developer may edit them while it runs.
const rulesFile = path.join(opt.out, "client-rules.json");
const windowsPath = (p) => "Z:" + path.resolve(p).replaceAll("/", "\\");
const clientEnv = { ZELQ_FAKE_AWG_RULES: windowsPath(rulesFile) };

// Ctrl+C ends the demo as closing the window would.
let interrupted = false;
const wakers = new Set();
process.on("SIGINT", () => {
  if (interrupted) process.exit(130);
  interrupted = true;
  for (const w of wakers) w();
});
const nap = (ms) => new Promise((r) => {
  const t = setTimeout(() => (wakers.delete(r), r()), ms);
  wakers.add(() => (clearTimeout(t), r()));
});

let shots = 0;
async function shot(z, name) {
  const file = path.join(opt.out, `${String(++shots).padStart(2, "0")}-${name}.png`);
  await z.painted();
  await z.screenshot(file);
  say(`  screenshot of the window: ${file}`);
}

// What the program said on its way out, when it ended unasked.
function ended(z, code) {
  const why = (z.stderr || "").trim().split("\n").slice(-5).join("\n    ");
  say(`zelq.exe ended with ${code}${why ? `; it said:\n    ${why}` : ""}`);
}

const options = (extra) => ({
  log: (line) => say(`  [browser] ${line}`),
  // What the page logs is what it received: replies and events.
  onConsole: (m) => say(`  page: ${consoleLine(m)}`),
  onPageError: (line) => say(`  page: ${line}`),
  chromiumArgs: opt["chromium-arg"] || [],
  handleSIGINT: false,
  // Ctrl+C in the terminal reaches this script only, which closes the window.
  ownProcessGroup: true,
  ...extra,
});

// The browser's own "Failed to load resource: ..." names no address; its
// location holds it.
function consoleLine(m) {
  const text = m.text();
  const url = m.location()?.url;
  return text.startsWith("Failed to load resource") && url && !text.includes(url) ? `${text} ${url}` : text;
}

function serve(port, handler) {
  const server = http.createServer(handler);
  return new Promise((resolve, reject) => {
    server.once("error", (e) => reject(new Error(`cannot listen on 127.0.0.1:${port}: ${e.message}`)));
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
}

// Waits until the page's log holds a line matching re (after `from` lines).
async function pageSays(z, re, timeout = 120000) {
  await z.page.waitForFunction((src) => new RegExp(src).test(document.getElementById("log").textContent), re.source, { timeout });
}

async function tour() {
  const next = fs.readFileSync(opt.next);
  const updates = await serve(0, (req, res) => {
    say(`  update server: ${req.method} ${req.url}`);
    if (req.url !== "/zelq.exe") {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": next.length });
    res.end(next);
  });
  const updateAddress = `http://127.0.0.1:${updates.address().port}/zelq.exe`;
  const page = fs.readFileSync(path.join(here, "index.html"), "utf8").replaceAll("{{UPDATE_ADDRESS}}", updateAddress);
  const portal = await serve(8780, (req, res) => {
    say(`  demo portal: ${req.method} ${req.url}`);
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(page);
  });
  say("demo portal on http://127.0.0.1:8780/, newer signed build on " + updateAddress);
  const answers = (rules, text) => {
    writeRules(rulesFile, rules);
    say(`the fake client now answers: ${text}`);
  };
  answers({}, "every command succeeds");

  const z = await startProgram(options({ program: opt.program, env: clientEnv, devtoolsPort: await devtools() }));
  try {
    say("starting zelq.exe under Wine (built with a client package that fails to install)");
    await z.ready();
    say(`the window shows ${z.page.url()}`);
    await tellDevtools();
    await shot(z, "loaded");

    say("click: Connect (the client package built in fails to install)");
    await z.click("#connect");
    await pageSays(z, /event: .*"error":"install AmneziaWG: /);
    await shot(z, "install-failed");

    say("click: Connect with no configuration (fails)");
    await z.click("#connect-empty");
    await pageSays(z, /event: .*"error":"empty config"/);
    await shot(z, "empty-config");

    say("click: Update from a missing file (fails)");
    await z.click("#run-update-missing");
    await pageSays(z, /event: .*"error":"download status 404"/);
    await shot(z, "update-failed");

    say("click: Update (downloads the newer signed build, swaps the program file, restarts)");
    await z.click("#run-update");
    const code = await z.exited;
    say(`  the first zelq.exe ended with ${code}`);
    await z.ready({ session: 2 });
    say(`the restarted program shows ${z.page.url()}`);
    say(`  the page says it was opened by version ${await z.page.locator("#version").textContent()}`);
    await shot(z, "updated");

    say("click: Connect (installs the working test client of the new build)");
    await z.click("#connect");
    await pageSays(z, /event: .*"op":"connect","status":"ok"/);
    await shot(z, "connected");

    answers({ "/installtunnelservice": { exit: 1, output: "bad config" } }, 'connect=fail:1:"bad config"');
    say("click: Connect (the client refuses the configuration)");
    await z.click("#connect");
    await pageSays(z, /event: .*"error":"start tunnel: exit status 1 bad config"/);
    await shot(z, "tunnel-failed");

    answers({ "/uninstalltunnelservice": { exit: 1168, output: "no tunnel named zelq" } },
      'disconnect=fail:1168:"no tunnel named zelq"');
    say("click: Disconnect (the client finds no tunnel)");
    await z.click("#disconnect");
    await pageSays(z, /event: .*"error":"exit status 1168 no tunnel named zelq"/);
    await shot(z, "disconnect-failed");

    answers({ "/installtunnelservice": { sleepMs: 4000 } }, "connect=slow:4000:ok");
    say("click: Connect (the client takes 4 s: the page has its answer at once, the event comes later)");
    await z.click("#connect");
    await pageSays(z, /__zelq_vpn_connect: started\n$/);
    await shot(z, "connect-started");
    await pageSays(z, /event: .*"op":"connect","status":"ok"\}\n$/);
    await shot(z, "connect-slow-ok");
  } finally {
    say("closing the window");
    await z.close();
    portal.close();
    updates.close();
  }
}

// The program installs the client only when it is missing: a client that an
// earlier run installed would keep the failing package from ever running.
async function removeClient(product) {
  const prefix = path.join(process.env.ZELQ_WINE_DIR, "prefix"); // as tests/wine/up makes it
  if (!fs.existsSync(path.join(prefix, "drive_c", "Program Files", "AmneziaWG", "amneziawg.exe"))) return;
  say("removing the installed test client: --client install=fail needs the program to run its package");
  const run = path.join(here, "..", "..", "tests", "wine", "run");
  await new Promise((resolve) => execFile(run, [process.env.ZELQ_WINE_DIR, "msiexec", "/x", product, "/qn"], () => resolve()));
  // A client copied in without its package (by hand, or by a test) is not
  // the installer's to remove: the demo prefix's client is always the test
  // client, so its folder goes.
  const folder = path.join(prefix, "drive_c", "Program Files", "AmneziaWG");
  if (fs.existsSync(path.join(folder, "amneziawg.exe"))) {
    say("the test client was not installed by its package: removing its folder");
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// ---- --update-build: builds to update to, and the restart ----

// What the program does with each build scripts/demo --update-build makes.
const updateKinds = [
  [/^zelq-.*\.exe$/, "a newer signed build of this program: the program swaps itself and restarts into it"],
  [/^another-signer\.exe$/, "signed under the test root by another name: refused"],
  [/^another-signing-key\.exe$/, "signed by the right name with a key the build does not pin: refused"],
  [/^tampered\.exe$/, "changed after it was signed: refused"],
  [/^untrusted\.exe$/, "signed by the right name under a root nobody trusts: refused"],
  [/^not-a-program\.exe$/, "a signed DLL, not a program: refused"],
  [/^same-version\.exe$/, "a signed build of this very version: refused, not newer"],
  [/^older-version\.exe$/, "a signed build of an older version: refused, not newer"],
];

// Serves every file of dir; says which update build the program fetched.
async function serveUpdates(dir, served) {
  const files = fs.readdirSync(dir).filter((f) => f.endsWith(".exe")).sort();
  const server = await serve(0, (req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname.slice(1));
    say(`  update server: ${req.method} /${name}`);
    if (!files.includes(name)) return res.writeHead(404).end();
    const data = fs.readFileSync(path.join(dir, name));
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": data.length });
    res.end(data, () => served(name));
  });
  const base = `http://127.0.0.1:${server.address().port}`;
  say("  builds to update to (__zelq_update(ADDRESS) in the page, or zelq.update(ADDRESS)):");
  for (const [re, what] of updateKinds) {
    for (const f of files.filter((f) => re.test(f))) say(`    ${base}/${f}  ${what}`);
  }
  return server;
}

// Says when the program restarted (an update ends it and starts the new
// build) and which version the new build opened the portal with.
function watchRestarts(z) {
  let stopped = false;
  z.exited.then((code) => {
    if (!stopped) say(`the first zelq.exe ended with ${code}`);
  });
  (async () => {
    for (let n = 2; !stopped; n++) {
      await z.next(() => stopped || z.sessions.length >= n, { timeout: 1e12 });
      if (stopped) return;
      const i = await z.next((e) => stopped || (e.ev === "navigate" && e.session === n), { timeout: 90000 }).catch(() => -1);
      if (stopped || i < 0) continue;
      const address = z.events[i].uri;
      let version = "unknown";
      try {
        version = new URL(address).searchParams.get("v") ?? version;
      } catch {}
      say(`the program restarted into version ${version}: it opens ${address}`);
    }
  })().catch((e) => say(`watching for a restart: ${e.message}`));
  return () => {
    stopped = true;
    z.notify();
  };
}

// ---- developer tools (--devtools) ----
let devtoolsPort;
async function devtools() {
  if (opt.devtools) devtoolsPort = await freePort();
  return devtoolsPort;
}
async function tellDevtools() {
  if (!devtoolsPort) return;
  say(`developer tools: http://127.0.0.1:${devtoolsPort}`);
  const [target] = await devtoolsTargets(devtoolsPort).catch(() => []);
  if (target) say(`  open in Chromium or Chrome: ${inspectorAddress(devtoolsPort, target)}`);
  say(`  or chrome://inspect, "Configure...", add 127.0.0.1:${devtoolsPort}, then "inspect" under Remote Target`);
}

async function open() {
  const seconds = opt.seconds ? Number(opt.seconds) : Infinity;
  const { rules, installer } = parseClientRules(opt.client || []);
  writeRules(rulesFile, rules);
  if (installer === "failing" && opt["test-product"]) await removeClient(opt["test-product"]);
  const z = await startProgram(options({ program: opt.program, env: clientEnv, devtoolsPort: await devtools() }));
  const stops = [];
  let updated = false; // a newer build was fetched: a closed window may be a restart
  try {
    say(`starting zelq.exe under Wine for ${opt.open}`);
    const s = await Promise.race([shown(z), z.exited.then((code) => Promise.reject(Object.assign(new Error("ended"), { code })))])
      .catch((e) => {
        if (e.code === undefined) throw e;
        ended(z, e.code);
        return null;
      });
    if (!s) return;
    const end = Date.now() + seconds * 1000;
    if (isErrorPage(s.page.url())) say(`the window shows the browser's error page: ${opt.open} did not answer`);
    else say(`the window shows ${s.page.url()}`);
    say(`  the fake client's answers: ${rulesFile} (read at every call; edit it any time)`);
    if (!opt.live) say(`  screenshots every 5 s in ${opt.out}`);
    await tellDevtools();
    stops.push(reloadWhenBack(z, say));
    if (opt.updates) {
      const server = await serveUpdates(opt.updates, (name) => {
        if (/^zelq-/.test(name)) updated = true;
      });
      stops.push(() => server.close());
      stops.push(watchRestarts(z));
    }
    if (opt.watch) {
      stops.push(watchAndReload(z, opt.watch, say));
      say(`  reloading the page when a file under ${opt.watch} changes`);
    }
    say("  F5 or Ctrl+R in the window reloads the page; Ctrl+C here ends the demo");
    // Until the window is closed (and no updated program took over), time is up or Ctrl+C.
    for (;;) {
      if (!opt.live && !z.session.closed) await shot(z, "portal").catch(() => {});
      const wait = Math.min(5000, end - Date.now());
      if (wait <= 0 || interrupted) break;
      await nap(wait);
      if (interrupted) break;
      if (z.session.closed) {
        // A restart takes the program a moment to come back with its new build.
        if (updated) await Promise.race([z.next(() => !z.session.closed, { timeout: 60000 }).catch(() => {}), nap(60000)]);
        else await nap(3000);
        if (z.session.closed) {
          say("the window was closed");
          break;
        }
      }
    }
  } finally {
    for (const stop of stops) stop();
    say("closing the window");
    const code = await z.close({ timeout: interrupted ? 3000 : 15000 });
    say(`zelq.exe ended${code === undefined ? "" : ` with ${code}`}`);
  }
}

await (opt.open ? open() : tour()).catch((e) => {
  console.error(`demo failed: ${e.message}`);
  process.exitCode = 1;
});
