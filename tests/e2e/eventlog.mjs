// Event records that real program runs handed to a page, kept under the build
// tree so that a later test can hold each against the portal guide's catalogue
// of error texts (tests/e2e/catalogue.test.mjs). One file per source, begun
// afresh by each run of that source. Without ZELQ_BUILD_DIR (a run outside
// ctest) nothing is kept.
import fs from "node:fs";
import path from "node:path";

export function eventLogDir(buildDir = process.env.ZELQ_BUILD_DIR) {
  return buildDir ? path.join(buildDir, "tests", "event-records") : null;
}

const begun = new Set();

// Drops what an earlier run of a source kept (its program is not zelq.exe).
export function forgetEvents(source) {
  const dir = eventLogDir();
  if (dir) fs.rmSync(path.join(dir, `${source}.jsonl`), { force: true });
}

// Appends one JSON line per record.
export function keepEvents(source, records) {
  const dir = eventLogDir();
  if (!dir) return;
  const file = path.join(dir, `${source}.jsonl`);
  fs.mkdirSync(dir, { recursive: true });
  if (!begun.has(source)) fs.writeFileSync(file, "");
  begun.add(source);
  fs.appendFileSync(file, records.map((record) => JSON.stringify(record) + "\n").join(""));
}
