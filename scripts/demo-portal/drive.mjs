// Drives the demo (see scripts/demo): zelq.exe under Wine with real Chromium
// behind the stand-in runtime, operated through its window as a person would.
//
//   drive.mjs --program EXE --next SIGNED_EXE --out DIR          the demo portal tour
//   drive.mjs --program EXE --out DIR --open ADDRESS [--seconds N] [--live]
//
// ZELQ_WINE_DIR names the running demo prefix.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { startProgram } from "../../tests/e2e/realbrowser.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const { values: opt } = parseArgs({
  options: {
    program: { type: "string" }, next: { type: "string" }, out: { type: "string" },
    open: { type: "string" }, seconds: { type: "string" }, live: { type: "boolean" },
    "chromium-arg": { type: "string", multiple: true },
  },
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const say = (text) => console.log(text);
fs.mkdirSync(opt.out, { recursive: true });

let shots = 0;
async function shot(z, name) {
  const file = path.join(opt.out, `${String(++shots).padStart(2, "0")}-${name}.png`);
  await z.painted();
  await z.screenshot(file);
  say(`  screenshot of the window: ${file}`);
}

const options = (extra) => ({
  log: (line) => say(`  [browser] ${line}`),
  // What the page logs is what it received: replies and events.
  onConsole: (m) => say(`  page: ${m.text()}`),
  chromiumArgs: opt["chromium-arg"] || [],
  ...extra,
});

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
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": next.length });
    res.end(next);
  });
  const updateAddress = `http://127.0.0.1:${updates.address().port}/zelq.exe`;
  const page = fs.readFileSync(path.join(here, "index.html"), "utf8").replace("{{UPDATE_ADDRESS}}", updateAddress);
  const portal = await serve(8780, (req, res) => {
    say(`  demo portal: ${req.method} ${req.url}`);
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(page);
  });
  say("demo portal on http://127.0.0.1:8780/, newer signed build on " + updateAddress);

  const z = await startProgram(options({ program: opt.program }));
  try {
    say("starting zelq.exe under Wine");
    await z.ready();
    say(`the window shows ${z.page.url()}`);
    await shot(z, "loaded");

    say("click: Connect (installs the test client from the program on first use)");
    await z.click("#connect");
    await pageSays(z, /event: .*"op":"connect"/);
    await shot(z, "connected");

    say("click: Disconnect");
    await z.click("#disconnect");
    await pageSays(z, /event: .*"op":"disconnect"/);
    await shot(z, "disconnected");

    say("click: Connect with no configuration (fails)");
    await z.click("#connect-empty");
    await pageSays(z, /event: .*"error":"empty config"/);
    await shot(z, "failed");

    say("click: Update (downloads the newer signed build, swaps the program file, restarts)");
    await z.click("#run-update");
    const code = await z.exited;
    say(`  the first zelq.exe ended with ${code}`);
    await z.ready({ session: 2 });
    say(`the restarted program shows ${z.page.url()}`);
    say(`  the page says it was opened by version ${await z.page.locator("#version").textContent()}`);
    await shot(z, "updated");
  } finally {
    say("closing the window");
    await z.close();
    portal.close();
    updates.close();
  }
}

async function open() {
  const seconds = opt.seconds ? Number(opt.seconds) : Infinity;
  const z = await startProgram(options({ program: opt.program }));
  const end = Date.now() + seconds * 1000;
  try {
    say(`starting zelq.exe under Wine for ${opt.open}`);
    await z.ready();
    say(`the window shows ${z.page.url()}${opt.live ? "" : `; screenshots every 5 s in ${opt.out}`}`);
    // Until the window is closed (and no updated program took over) or time is up.
    for (;;) {
      if (!opt.live) await shot(z, "portal");
      const wait = Math.min(5000, end - Date.now());
      if (wait <= 0) break;
      await sleep(wait);
      if (z.session.closed) {
        await sleep(5000);
        if (z.session.closed) {
          say("the window was closed");
          break;
        }
      }
    }
  } finally {
    const code = await z.close();
    say(`zelq.exe ended${code === undefined ? "" : ` with ${code}`}`);
  }
}

await (opt.open ? open() : tour()).catch((e) => {
  console.error(`demo failed: ${e.message}`);
  process.exitCode = 1;
});
