// The kit's diagnostics recorder in Node, over the kit's mock, as a portal
// developer's unit test would use it: what it records, what it never records,
// and a reload (a new document over the same sessionStorage).
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { sourceDir } from "./realbrowser.mjs";

const kit = (file) => pathToFileURL(path.join(sourceDir, "portal", file)).href;
const { installMock } = await import(kit("mock.mjs"));
const mock = installMock({ version: "0.2.1" });
const zelq = await import(kit("zelq.mjs"));
const { startDiagnostics, redactAddress } = await import(kit("diagnostics.mjs"));

// sessionStorage as a test holds it: what a reload keeps.
const kept = new Map();
const storage = { getItem: (k) => kept.get(k) ?? null, setItem: (k, v) => kept.set(k, String(v)) };

test("addresses are shown as the program shows them: a password becomes ***", () => {
  const rows = [
    ["https://u:pw@portal.example/zelq.exe", "https://u:***@portal.example/zelq.exe"],
    ["https://u:p@ss@portal.example/z.exe", "https://u:***@portal.example/z.exe"],
    ["https://u:pw?x#y@portal.example/", "https://u:***@portal.example/"],
    ["//u:pw@portal.example/z.exe", "//u:***@portal.example/z.exe"],
    ["https://portal.example:8443/zelq.exe", "https://portal.example:8443/zelq.exe"],
    ["https://token@portal.example/zelq.exe", "https://token@portal.example/zelq.exe"],
    ["not an address", "not an address"],
  ];
  for (const [given, shown] of rows) assert.equal(redactAddress(given), shown, given);
});

test("the recorder keeps calls, answers, refusals and events with the version, and never a secret", async () => {
  globalThis.__zelq_vpn_event = () => {}; // the page's own receiver
  const d = startDiagnostics({ storage, address: mock.startAddress, longConnectMs: 60000 });
  assert.equal(d.version, "0.2.1");
  mock.script("connect", { error: "start tunnel: exit status 1 bad key" });
  await zelq.connect("[Interface]\nPrivateKey = sEcReT").catch(() => {});
  await __zelq_vpn_disconnect("x").catch(() => {});
  mock.script("update", { restart: "0.2.2" });
  void zelq.update("https://ops:hunter2@portal.example/zelq-0.2.2.exe"); // never settles: the program restarts
  await zelq.connect("a".repeat(70000)).catch(() => {});
  await mock.idle();
  const report = d.report();
  assert.ok(!/sEcReT|hunter2/.test(report + JSON.stringify([...kept])), report);
  for (const line of [
    /^program version: 0\.2\.1$/m,
    /\] call: #1 connect\(config of 31 characters\)$/m,
    /\] answer: #1 connect answered "started"$/m,
    /\] event: #1 event connect: error "start tunnel: exit status 1 bad key"$/m,
    /\] call: #2 disconnect\("x"\) \(direct call\)$/m,
    /\] refused: #2 disconnect refused: "function arguments mismatch"$/m,
    /\] call: #3 update\("https:\/\/ops:\*\*\*@portal\.example\/zelq-0\.2\.2\.exe"\)$/m,
    /\] cause: a call too large for the program/m,
  ]) assert.match(report, line);
  assert.deepEqual(d.causes, ["tooLarge"]);
  d.stop();
});

test("a new document finds the update that worked, a call it lost, and an event before its receiver", async () => {
  // The update above restarted the program: the next document opens at its start address.
  let d = startDiagnostics({ storage, address: mock.startAddress });
  assert.equal(d.version, "0.2.2");
  assert.match(d.report(), /\] update: update call #3 of document 1 worked: the program restarted, version 0\.2\.1 before, 0\.2\.2 now$/m);
  // A connect still running when the document goes.
  let open;
  mock.script("connect", { until: new Promise((r) => (open = r)) });
  void zelq.connect("[Interface]").catch(() => {});
  d.stop();
  globalThis.__zelq_vpn_event = undefined; // the new document has not set its receiver yet
  d = startDiagnostics({ storage, address: mock.startAddress });
  assert.deepEqual(d.causes, ["tooLarge", "reload"], "the tab's causes so far, the first document's too");
  assert.match(d.report(), /\] cause: the page was reloaded or left while a call was under way.*\(connect call #\d+ of document 2,/m);
  // The page has no receiver of its own yet when an event comes.
  open();
  await mock.idle();
  assert.ok(d.causes.includes("noReceiver"), d.report());
  d.stop();
});
