// Event records that real program runs handed to a page, kept under the build
// tree so that a later test can hold each against the portal guide's catalogue
// of error texts (tests/e2e/catalogue.test.mjs). Without ZELQ_BUILD_DIR (a run
// outside ctest) nothing is kept.
import fs from "node:fs";
import path from "node:path";

export function eventLogPath(buildDir = process.env.ZELQ_BUILD_DIR) {
  return buildDir ? path.join(buildDir, "tests", "event-records.jsonl") : null;
}

// Appends one line per record: {"source": ..., "record": {...}}.
export function keepEvents(source, records) {
  const file = eventLogPath();
  if (!file || !records.length) return;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.appendFileSync(file, records.map((record) => JSON.stringify({ source, record }) + "\n").join(""));
}
