// The kit as a portal developer gets it: the snippets of portal/README.md
// ("Installing the kit"), run as they stand in a fresh scratch project, with
// ZELQ_CHECKOUT this checkout: its shell lines run in order (the kit packed
// from portal/ and installed from the tarball), each code block is written to
// the file its first line names, and the page's index.html, with its import
// map, is opened in Chromium. Needs the npm registry (for TypeScript); npm's
// own cache serves what it already holds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import http from "node:http";
import { chromium } from "playwright-core";
import { sourceDir } from "./realbrowser.mjs";

const kitDir = path.join(sourceDir, "portal");
const readme = fs.readFileSync(path.join(kitDir, "README.md"), "utf8");
const manifest = JSON.parse(fs.readFileSync(path.join(kitDir, "package.json"), "utf8"));

// The section's fenced blocks, in order: {lang, text}.
function snippets() {
  const start = readme.indexOf("\n## Installing the kit\n");
  assert.ok(start >= 0, "the guide has its section on installing the kit");
  const rest = readme.slice(start + 1);
  const end = rest.search(/\n##+ (?!In a browser)/);
  const section = end < 0 ? rest : rest.slice(0, end);
  return [...section.matchAll(/^```(\w*)\n([\s\S]*?)^```$/gm)].map((m) => ({ lang: m[1], text: m[2] }));
}

// Without the test runner's own marker: a `node --test` inside this test would
// otherwise report to this runner and always end with success.
const { NODE_TEST_CONTEXT, ...outerEnv } = process.env;
const npmEnv = {
  ...outerEnv,
  npm_config_audit: "false",
  npm_config_fund: "false",
  npm_config_update_notifier: "false",
  npm_config_prefer_offline: "true",
  npm_config_loglevel: "error",
  ZELQ_CHECKOUT: sourceDir,
};

function sh(line, cwd) {
  try {
    return execFileSync("bash", ["-c", line], { cwd, env: npmEnv, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    assert.fail(`\`${line}\` failed in ${cwd} (exit ${e.status}):\n${e.stdout}\n${e.stderr}`);
  }
}

test("the packed kit installs into a fresh project, type-checks, runs the guide's unit test and loads in a browser", { timeout: 600000 }, async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-kit-"));
  try {
    const packed = JSON.parse(sh(`npm pack --json --dry-run`, kitDir))[0];
    assert.deepEqual(packed.files.map((f) => f.path).sort(), ["README.md", "diagnostics.d.mts", "diagnostics.mjs",
      "mock.d.mts", "mock.mjs", "package.json", "zelq.d.mts", "zelq.d.ts", "zelq.mjs"]);
    const project = path.join(scratch, "my-portal");
    fs.mkdirSync(project);

    const blocks = snippets();
    assert.ok(blocks.some((b) => b.lang === "sh") && blocks.some((b) => b.lang === "ts"), "shell lines and a usage file");
    let ran = [];
    for (const block of blocks) {
      if (block.lang === "sh") {
        for (const raw of block.text.split("\n")) {
          const line = raw.replace(/\s+#.*$/, "").trim();
          if (!line) continue;
          // Nothing comes from the registry but TypeScript: the kit is the one packed here.
          if (/^npm install /.test(line)) assert.match(line, /^npm install (\.\/\S+\.tgz|--save-dev typescript)$/, line);
          sh(line, project);
          ran.push(line);
        }
      } else {
        const file = block.text.match(/^(?:\/\/|<!--) (\S+)(?: -->)?\n/)?.[1];
        assert.ok(file, `a ${block.lang} block names its file on its first line`);
        fs.mkdirSync(path.dirname(path.join(project, file)), { recursive: true });
        fs.writeFileSync(path.join(project, file), block.text);
      }
    }
    assert.ok(ran.includes("npx tsc") && ran.includes("node --test"), `the guide type-checks and tests: ${ran.join("; ")}`);
    // What was installed is what was packed, under the package's scoped name.
    assert.match(manifest.name, /^@[a-z0-9-]+\/zelq-portal$/);
    const installed = JSON.parse(fs.readFileSync(path.join(project, "node_modules", manifest.name, "package.json"), "utf8"));
    assert.equal(installed.version, manifest.version);
    assert.equal(await inBrowser(project), "Open this page in the ZELQ app to connect.");
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});

// Serves the project as a site and clicks the guide's page: its import map
// must resolve the kit's names for the compiled module. The text the page shows.
async function inBrowser(project) {
  const server = http.createServer((req, res) => {
    const file = path.join(project, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!file.startsWith(project) || !fs.existsSync(file) || !fs.statSync(file).isFile()) return res.writeHead(404).end();
    const type = file.endsWith(".html") ? "text/html; charset=utf-8" : file.endsWith(".js") || file.endsWith(".mjs") ? "text/javascript" : "application/octet-stream";
    res.writeHead(200, { "content-type": type });
    res.end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const browser = await chromium.launch({ executablePath: process.env.ZELQ_CHROMIUM || "/usr/bin/chromium", headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"] });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    page.on("console", (m) => m.type() === "error" && !m.location().url?.endsWith("/favicon.ico") &&
      errors.push(`${m.text()} ${m.location().url ?? ""}`));
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await page.click("#connect");
    await page.waitForFunction(() => document.querySelector("#state").textContent !== "", null, { timeout: 30000 })
      .catch(() => assert.fail(`the page never answered: ${errors.join("; ")}`));
    assert.deepEqual(errors, []);
    return await page.textContent("#state");
  } finally {
    await browser.close();
    server.close();
  }
}

test("the package's entry points are the kit's files", () => {
  assert.equal(manifest.type, "module");
  assert.deepEqual(manifest.exports["."], { types: "./zelq.d.mts", default: "./zelq.mjs" });
  assert.deepEqual(manifest.exports["./mock"], { types: "./mock.d.mts", default: "./mock.mjs" });
  assert.deepEqual(manifest.exports["./diagnostics"], { types: "./diagnostics.d.mts", default: "./diagnostics.mjs" });
  for (const file of manifest.files) assert.ok(fs.existsSync(path.join(kitDir, file)), file);
});
