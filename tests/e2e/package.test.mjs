// The kit as a portal developer gets it from npm: `npm pack` of portal/, then
// the snippets of portal/README.md ("Installing the kit from npm"), run as they
// stand in a fresh scratch project: its shell lines run in order, with the
// package installed from the tarball instead of the registry, and each code
// block is written to the file its first line names. Needs the npm registry
// (for TypeScript); npm's own cache serves what it already holds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { sourceDir } from "./realbrowser.mjs";

const kitDir = path.join(sourceDir, "portal");
const readme = fs.readFileSync(path.join(kitDir, "README.md"), "utf8");
const manifest = JSON.parse(fs.readFileSync(path.join(kitDir, "package.json"), "utf8"));

// The section's fenced blocks, in order: {lang, text}.
function snippets() {
  const start = readme.indexOf("\n## Installing the kit from npm\n");
  assert.ok(start >= 0, "the guide has its npm section");
  const rest = readme.slice(start + 1);
  const end = rest.search(/\n##+ /);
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
};

function sh(line, cwd) {
  try {
    return execFileSync("bash", ["-c", line], { cwd, env: npmEnv, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    assert.fail(`\`${line}\` failed in ${cwd} (exit ${e.status}):\n${e.stdout}\n${e.stderr}`);
  }
}

test("the packed kit installs into a fresh project, type-checks and runs the guide's unit test on the mock", { timeout: 600000 }, () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-kit-"));
  try {
    const packed = JSON.parse(sh(`npm pack --json --pack-destination ${JSON.stringify(scratch)}`, kitDir))[0];
    assert.deepEqual(packed.files.map((f) => f.path).sort(),
      ["README.md", "mock.d.mts", "mock.mjs", "package.json", "zelq.d.mts", "zelq.d.ts", "zelq.mjs"]);
    const tarball = path.join(scratch, packed.filename);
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
          // The package as packed here, not as published.
          sh(line.replace(/^npm install (.*)\bzelq-portal\b/, `npm install $1${JSON.stringify(tarball)}`), project);
          ran.push(line);
        }
      } else {
        const file = block.text.match(/^\/\/ (\S+)\n/)?.[1];
        assert.ok(file, `a ${block.lang} block names its file on its first line`);
        fs.mkdirSync(path.dirname(path.join(project, file)), { recursive: true });
        fs.writeFileSync(path.join(project, file), block.text);
      }
    }
    assert.ok(ran.includes("npx tsc") && ran.includes("node --test"), `the guide type-checks and tests: ${ran.join("; ")}`);
    // What was installed is what was packed.
    const installed = JSON.parse(fs.readFileSync(path.join(project, "node_modules", manifest.name, "package.json"), "utf8"));
    assert.equal(installed.version, manifest.version);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});

test("the package's entry points are the kit's files", () => {
  assert.equal(manifest.type, "module");
  assert.deepEqual(manifest.exports["."], { types: "./zelq.d.mts", default: "./zelq.mjs" });
  assert.deepEqual(manifest.exports["./mock"], { types: "./mock.d.mts", default: "./mock.mjs" });
  for (const file of manifest.files) assert.ok(fs.existsSync(path.join(kitDir, file)), file);
});
