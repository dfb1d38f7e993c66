// The portal guide's catalogue of error texts stays true: every event record
// that the program handed a page in the real test runs of this build (kept by
// tests/e2e/eventlog.mjs under ZELQ_BUILD_DIR/tests/event-records) must match
// one of the texts that portal/README.md lists for its operation.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { sourceDir } from "./realbrowser.mjs";
import { eventLogDir } from "./eventlog.mjs";

const guide = fs.readFileSync(path.join(sourceDir, "portal", "README.md"), "utf8");

// What each placeholder of the guide stands for.
const windowsPath = String.raw`(?:[A-Za-z]:\\|\\\\)[^\n]*?`;
const placeholders = {
  PATH: windowsPath,
  PROGRAM: windowsPath,
  // Windows' text for a code (a sentence), or the code when it has none.
  MSG: String.raw`(?:winapi error #\d+|[A-Z][\s\S]*?\.)`,
  OUTPUT: String.raw`[\s\S]*?`,
  N: String.raw`(?:\d+|0x[0-9a-f]+)`,
  ADDRESS: String.raw`[^\n]*?`,
  LOCATION: String.raw`[^\n]*?`,
  REASON: String.raw`[^\n]+?`,
  NAME: String.raw`[^\n]+?`,
  SIGNER: String.raw`[^\n]+?`,
  SCHEME: String.raw`[^"\n]*`,
  VERSION: String.raw`\d+\.\d+\.\d+`,
  KEY: String.raw`[0-9a-f]{64}`,
  PROFILE: String.raw`a (?:release|development) build`,
};
const placeholder = new RegExp(`\\b(${Object.keys(placeholders).join("|")})\\b`, "g");

function toPattern(text) {
  let source = "";
  let last = 0;
  for (const m of text.matchAll(placeholder)) {
    source += text.slice(last, m.index).replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + placeholders[m[1]];
    last = m.index + m[0].length;
  }
  source += text.slice(last).replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return new RegExp(`^${source}$`);
}

// The texts in the first column of the tables under a "### " heading.
function texts(heading) {
  const at = guide.indexOf(`\n### ${heading}\n`);
  assert.ok(at >= 0, `the guide has "### ${heading}"`);
  const rest = guide.slice(at + 1);
  const body = rest.slice(rest.indexOf("\n") + 1);
  const end = body.search(/\n#{2,3} /);
  const rows = (end < 0 ? body : body.slice(0, end)).split("\n").filter((l) => l.startsWith("| `"));
  const found = rows.flatMap((row) => [...row.split(" | ")[0].matchAll(/`([^`]+)`/g)].map((m) => m[1]));
  assert.ok(found.length > 0, `texts under "### ${heading}"`);
  return found;
}

const anyOp = texts("Any operation fails");
const links = texts("A file is refused because of a link");
const catalogue = {
  connect: [...anyOp, ...links, ...links.map((t) => "write msi: " + t), ...texts("`connect` fails (`{op: \"connect\", status: \"error\", error: TEXT}`)")],
  disconnect: [...anyOp, ...texts("`disconnect` fails (`{op: \"disconnect\", status: \"error\", error: TEXT}`)")],
  update: [...anyOp, ...links, ...texts("`update` fails (`{op: \"update\", status: \"error\", error: TEXT}`)")],
};
const patterns = Object.fromEntries(Object.entries(catalogue).map(([op, list]) => [op, list.map((t) => [t, toPattern(t)])]));

// Why a record is not in the catalogue, or null when it is.
function misfit(record) {
  const keys = Object.keys(record).sort().join(",");
  if (!patterns[record.op]) return `no operation "${record.op}"`;
  if (record.status === "ok") {
    if (keys !== "op,status") return `an "ok" record has op and status only, not ${keys}`;
    return record.op === "update" ? 'there is no "ok" record for an update' : null;
  }
  if (record.status !== "error" || keys !== "error,op,status") return `not a record of the guide: ${keys}`;
  return patterns[record.op].some(([, re]) => re.test(record.error)) ? null : "matches no text of the guide";
}

test("the catalogue's texts tell real texts from others", () => {
  const cases = [
    ["a client refusal with output", { op: "disconnect", status: "error", error: "exit status 1 no tunnel\r\n" }, true],
    ["a client refusal with no output, ending in a space", { op: "disconnect", status: "error", error: "exit status 0xc0000005 " }, true],
    ["a missing client", { op: "disconnect", status: "error", error: "fork/exec C:\\Program Files\\AmneziaWG\\amneziawg.exe: The system cannot find the path specified. " }, true],
    ["a missing client without the trailing space", { op: "disconnect", status: "error", error: "fork/exec C:\\Program Files\\AmneziaWG\\amneziawg.exe: The system cannot find the path specified." }, false],
    ["a connect refused by the client", { op: "connect", status: "error", error: "start tunnel: exit status 5 bad config\r\n" }, true],
    ["a package copy through a link", { op: "connect", status: "error", error: "write msi: open C:\\Users\\u\\AppData\\Local\\Temp\\amneziawg-amd64-2.0.0.msi: refused, its folder is a junction or symbolic link" }, true],
    ["the installer searched on PATH: no longer possible", { op: "connect", status: "error", error: 'install AmneziaWG: exec: "msiexec": executable file not found in %PATH% ' }, false],
    ["no system folder", { op: "connect", status: "error", error: "install AmneziaWG: GetSystemDirectoryW: winapi error #122 " }, true],
    ["no task", { op: "update", status: "error", error: "start task: Not enough memory resources are available to process this command." }, true],
    ["no connection", { op: "update", status: "error", error: 'Get "https://u:***@portal.example/zelq.exe": winapi error #12029' }, true],
    ["a stalled answer", { op: "update", status: "error", error: 'Get "http://127.0.0.1:9/zelq.exe": timeout awaiting response headers: no data for 120 s' }, true],
    ["a download too large", { op: "update", status: "error", error: "download too large: more than 268435456 bytes" }, true],
    ["a swap refused", { op: "update", status: "error", error: "rename running exe: rename C:\\ZELQ\\zelq.exe C:\\ZELQ\\zelq.exe.old: Access is denied." }, true],
    ["a connect text under update", { op: "update", status: "error", error: "empty config" }, false],
    ["an update text under connect", { op: "connect", status: "error", error: "download status 404" }, false],
    ["an update's ok", { op: "update", status: "ok" }, false],
    ["a connect's ok", { op: "connect", status: "ok" }, true],
    ["an ok with an error", { op: "connect", status: "ok", error: "" }, false],
    ["an error without its text", { op: "connect", status: "error" }, false],
    ["another op", { op: "install", status: "ok" }, false],
  ];
  for (const [name, record, fits] of cases) assert.equal(misfit(record) === null, fits, `${name}: ${misfit(record)}`);
});

test("every event record of the real test runs is in the guide's catalogue", (t) => {
  const dir = eventLogDir();
  const files = dir && fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith(".jsonl")) : [];
  if (!files.length) return t.skip("no event records kept in this build tree yet (run the program's browser tests first)");
  const wrong = [];
  let seen = 0;
  for (const file of files) {
    const lines = fs.readFileSync(path.join(dir, file), "utf8").split("\n").filter(Boolean);
    for (const line of lines) {
      seen++;
      const record = JSON.parse(line);
      const why = misfit(record);
      if (why) wrong.push(`${path.basename(file, ".jsonl")}: ${JSON.stringify(record)}: ${why}`);
    }
  }
  t.diagnostic(`${seen} records from ${files.join(", ")}`);
  assert.deepEqual(wrong, []);
});
