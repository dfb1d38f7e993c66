// Started twice: a second zelq.exe brings the running window to the front and
// ends with 0, and opens no browser view of its own. (An update's restart,
// which must not be taken for a second start, is tests/e2e/update.test.mjs.)
// A name that another user made first is ignored. Needs ZELQ_PROGRAM,
// ZELQ_NAME_HOLDER and ZELQ_WINE_DIR (prefix up, stand-in registered).
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { holdName, startAgain, startProgram } from "./realbrowser.mjs";

const program = process.env.ZELQ_PROGRAM;
const skip = !program || !process.env.ZELQ_WINE_DIR ? "needs ZELQ_PROGRAM and ZELQ_WINE_DIR" : false;

test("a second start brings the running window to the front and ends with 0", { skip, timeout: 180000 }, async () => {
  const z = await startProgram({
    program,
    setup: (context) => context.route(/^http:\/\/127\.0\.0\.1:8780\//, (route) =>
      route.fulfill({ contentType: "text/html; charset=utf-8", body: "<!doctype html><title>portal</title><h1>portal</h1>" })),
  });
  try {
    await z.ready();
    const minimized = await z.call("minimizeWindow");
    assert.equal(minimized.minimized, true);

    const second = await startAgain(z, program);
    assert.equal(second.code, 0, second.err);
    // No view of its own: the driver never heard from it.
    assert.equal(z.sessions.length, 1);
    assert.ok(!z.session.closed);
    // The running window is shown again, in the foreground.
    const shown = await z.window();
    assert.equal(shown.minimized, false);
    assert.equal(shown.foreground, true);

    // It still works: the page answers a call.
    assert.equal(await z.page.evaluate(() => window.__zelq_vpn_connect("")), "started");
  } finally {
    assert.equal(await z.close(), 0);
  }
});

test("once the running program has ended, the next start opens its window", { skip, timeout: 180000 }, async () => {
  const route = (context) => context.route(/^http:\/\/127\.0\.0\.1:8780\//, (r) =>
    r.fulfill({ contentType: "text/html; charset=utf-8", body: "<!doctype html><title>portal</title>" }));
  for (let run = 1; run <= 2; run++) {
    const z = await startProgram({ program, setup: route });
    try {
      await z.ready();
      assert.equal(z.sessions.length, 1, `run ${run}`);
    } finally {
      assert.equal(await z.close(), 0, `run ${run}`);
    }
  }
});

test("a process that holds the name without being this program file does not keep it from starting",
  { skip, timeout: 180000 }, async () => {
    // Here the holder is another program file (a copy elsewhere); an
    // unelevated process cannot take the name at all where the system has
    // private namespaces.
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zelq-holder-"));
    const holder = path.join(tmp, "zelq.exe");
    fs.copyFileSync(program, holder);
    const z = await startProgram({
      program: holder,
      setup: (context) => context.route(/^http:\/\/127\.0\.0\.1:8780\//, (route) =>
        route.fulfill({ contentType: "text/html; charset=utf-8", body: "<!doctype html><title>portal</title>" })),
    });
    let ours;
    try {
      await z.ready();
      ours = startAgain(z, program);
      await z.ready({ session: 2 });
      assert.equal(z.sessions.length, 2);
    } finally {
      for (const s of z.sessions) if (!s.closed) await s.call("closeWindow");
      if (ours) assert.equal((await ours).code, 0);
      assert.equal(await z.close(), 0);
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  });

test("an instance name that another user made first is ignored, and the start says so", { skip, timeout: 180000 },
  async () => {
    // Owned by Everyone, as a process without elevation could make it in the
    // session (Windows would give it that user's own SID).
    const squatter = await holdName("squat", "Local\\ZELQ.VPN-instance");
    let z;
    try {
      z = await startProgram({
        program,
        setup: (context) => context.route(/^http:\/\/127\.0\.0\.1:8780\//, (route) =>
          route.fulfill({ contentType: "text/html; charset=utf-8", body: "<!doctype html><title>portal</title>" })),
      });
      await z.ready();
      assert.equal((await z.window()).visible, true);
      assert.match(z.stderr, /Local\\ZELQ\.VPN-instance is owned by another user; it is ignored/);
    } finally {
      if (z) assert.equal(await z.close(), 0);
      await squatter.end();
    }
  });
