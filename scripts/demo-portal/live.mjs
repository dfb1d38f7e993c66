// The portal developer's loop around a running demo (scripts/demo --portal):
// the fake client's answers, live reload, developer tools, and a portal that
// is down. Shared by drive.mjs and its tests.
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

// ---- --client COMMAND=RULE: what the fake AmneziaWG client answers ----

// The page's view of the client commands: a connect ends with the client's
// /installtunnelservice, a disconnect is its /uninstalltunnelservice (which a
// connect also runs first, ignoring its outcome).
export const clientCommands = { connect: "/installtunnelservice", disconnect: "/uninstalltunnelservice" };

export const clientSyntax = `--client COMMAND=RULE, any number of them:
  connect=fail:CODE[:OUTPUT]     the client's install command ends with exit code CODE
                                 and writes OUTPUT ("start tunnel: exit status CODE OUTPUT")
  disconnect=fail:CODE[:OUTPUT]  its uninstall command does ("exit status CODE OUTPUT")
  connect=ok, disconnect=ok      succeeds (the default)
  COMMAND=slow:MS:RULE           takes MS milliseconds first, e.g. connect=slow:5000:ok
  install=fail                   the client package fails to install
                                 ("install AmneziaWG: exit status 1603 "); a build setting
CODE is 0-4294967295; OUTPUT is the rest, colons included (quote it in the shell).`;

// One COMMAND=RULE; throws an Error naming what is wrong.
export function parseClientRule(text) {
  const eq = text.indexOf("=");
  const command = eq < 0 ? text : text.slice(0, eq);
  let rule = eq < 0 ? "" : text.slice(eq + 1);
  if (command === "install") {
    if (rule !== "fail" && rule !== "ok") throw new Error(`--client ${text}: the installer takes install=fail or install=ok`);
    return { command, installer: rule === "fail" ? "failing" : "" };
  }
  if (!(command in clientCommands)) {
    throw new Error(`--client ${text}: COMMAND is connect, disconnect or install, not "${command}"`);
  }
  const answer = { exit: 0, output: "", sleepMs: 0 };
  const slow = /^slow:([0-9]+):/.exec(rule);
  if (slow) {
    answer.sleepMs = Number(slow[1]);
    if (answer.sleepMs > 600000) throw new Error(`--client ${text}: at most 600000 ms`);
    rule = rule.slice(slow[0].length);
  }
  const fail = /^fail:([0-9]+)(?::([\s\S]*))?$/.exec(rule);
  if (fail) {
    answer.exit = Number(fail[1]);
    if (answer.exit === 0 || answer.exit > 0xffffffff) throw new Error(`--client ${text}: CODE is 1 to 4294967295`);
    answer.output = fail[2] ?? "";
  } else if (rule !== "ok") {
    throw new Error(`--client ${text}: RULE is ok, fail:CODE[:OUTPUT] or slow:MS:RULE`);
  }
  return { command, answer };
}

// All --client arguments: the fake client's rules file (keyed by the client's
// own commands) and the installer the build must carry ("failing" or "").
export function parseClientRules(texts) {
  const rules = {};
  let installer = "";
  for (const text of texts) {
    const r = parseClientRule(text);
    if (r.command === "install") installer = r.installer;
    else rules[clientCommands[r.command]] = r.answer;
  }
  return { rules, installer };
}

export function writeRules(file, rules) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  // Whole or not at all: the client reads it at any moment.
  fs.writeFileSync(file + ".tmp", JSON.stringify(rules, null, 2) + "\n");
  fs.renameSync(file + ".tmp", file);
}

// ---- developer tools ----

// Where a developer's browser finds the page: the remote-debugging address
// and, once the page is there, its inspector.
export async function devtoolsTargets(port) {
  const r = await fetch(`http://127.0.0.1:${port}/json/list`);
  return (await r.json()).filter((t) => t.type === "page");
}

export function inspectorAddress(port, target) {
  return `http://127.0.0.1:${port}/devtools/inspector.html?ws=127.0.0.1:${port}/devtools/page/${target.id}`;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// ---- live reload ----

// Reloads the page shortly after files under dir change (an editor's save
// is often several writes). Returns a function that stops watching.
export function watchAndReload(z, dir, say, { settle = 150 } = {}) {
  let timer = null;
  const changed = new Set();
  const tree = watchTree(dir, (name) => {
    if (name) changed.add(name);
    clearTimeout(timer);
    timer = setTimeout(async () => {
      const names = [...changed].slice(0, 3).join(", ");
      changed.clear();
      say(`changed under ${dir}: ${names || "(a file)"}; reloading the page`);
      await z.session?.cdp?.send("Page.reload", { ignoreCache: true }).catch((e) => say(`reload: ${e.message}`));
    }, settle);
  }, say);
  return () => {
    clearTimeout(timer);
    tree.close();
  };
}

// Folders whose changes are no page's own sources.
const unwatched = new Set([".git", "node_modules"]);

// Calls onChange(relative name) for every change of a file under dir. Node's
// recursive fs.watch on Linux loses a file once it has been replaced by a
// rename (as editors save), so every folder gets a watch of its own, which
// sees whatever happens to the names inside it; a new folder gets one as it
// appears. Where a folder cannot be watched (out of inotify watches), a poll
// of its files every `every` ms stands in.
export function watchTree(dir, onChange, say = () => {}, { every = 1000 } = {}) {
  const watchers = new Map(); // folder -> fs.FSWatcher
  const polled = new Map(); // folder -> Map(name -> "mtime size")
  let closed = false;
  let warned = false;
  const snapshot = (folder) => {
    const m = new Map();
    for (const e of safeList(folder)) {
      if (!e.isFile()) continue;
      try {
        const st = fs.statSync(path.join(folder, e.name));
        m.set(e.name, `${st.mtimeMs} ${st.size}`);
      } catch {}
    }
    return m;
  };
  const arm = (folder) => {
    if (closed || watchers.has(folder) || polled.has(folder)) return;
    try {
      const w = fs.watch(folder, (_, name) => {
        const full = name ? path.join(folder, String(name)) : folder;
        onChange(path.relative(dir, full));
        if (name) armBelow(full);
      });
      w.on("error", () => {
        // The folder went away (or was replaced): its parent's watch reports that.
        w.close();
        watchers.delete(folder);
        if (fs.existsSync(folder)) arm(folder);
      });
      watchers.set(folder, w);
    } catch (e) {
      if (!fs.existsSync(folder)) return;
      if (!warned) say(`watching ${dir}: ${e.code || e.message}; looking for changes every ${every / 1000} s instead`);
      warned = true;
      polled.set(folder, snapshot(folder));
    }
    armBelow(folder);
  };
  // A folder that appeared (made, or moved in) and everything below it.
  const armBelow = (at) => {
    let st;
    try {
      st = fs.statSync(at);
    } catch {
      return;
    }
    if (!st.isDirectory()) return;
    if (!watchers.has(at) && !polled.has(at)) return arm(at);
    for (const e of safeList(at)) {
      if (e.isDirectory() && !unwatched.has(e.name)) armBelow(path.join(at, e.name));
    }
  };
  const poll = setInterval(() => {
    for (const [folder, before] of polled) {
      const now = snapshot(folder);
      for (const [name, stamp] of now) if (before.get(name) !== stamp) onChange(path.relative(dir, path.join(folder, name)));
      for (const name of before.keys()) if (!now.has(name)) onChange(path.relative(dir, path.join(folder, name)));
      polled.set(folder, now);
      for (const e of safeList(folder)) {
        if (e.isDirectory() && !unwatched.has(e.name)) armBelow(path.join(folder, e.name));
      }
    }
  }, every);
  poll.unref?.();
  arm(dir);
  return {
    close() {
      closed = true;
      clearInterval(poll);
      for (const w of watchers.values()) w.close();
      watchers.clear();
      polled.clear();
    },
    // For tests: how many folders are watched, and how many polled.
    get counts() {
      return { watched: watchers.size, polled: polled.size };
    },
    // For tests: a folder polled as if it could not be watched.
    pollInstead(folder) {
      watchers.get(folder)?.close();
      watchers.delete(folder);
      polled.set(folder, snapshot(folder));
    },
  };
}

function safeList(folder) {
  try {
    return fs.readdirSync(folder, { withFileTypes: true });
  } catch {
    return [];
  }
}

// ---- a portal that is down ----

// Whether something accepts connections at the address's host and port.
export function answers(address, timeout = 1000) {
  const u = new URL(address);
  const port = Number(u.port) || (u.protocol === "https:" ? 443 : 80);
  const host = u.hostname.replace(/^\[|\]$/g, "");
  return new Promise((resolve) => {
    const sock = net.connect({ host, port });
    const done = (ok) => {
      sock.destroy();
      resolve(ok);
    };
    sock.setTimeout(timeout, () => done(false));
    sock.once("connect", () => done(true));
    sock.once("error", () => done(false));
  });
}

export const isErrorPage = (url) => url.startsWith("chrome-error://");

// Waits until the n-th program instance has shown its first document in the
// window, whether the portal answered or the browser's error page shows.
export async function shown(z, { session = z.sessions.length || 1, timeout = 90000 } = {}) {
  await z.next(() => z.sessions.length >= session, { timeout });
  const s = z.sessions[session - 1];
  await z.next((e) => e.session === session && e.ev === "navigate", { timeout });
  await z.next(() => !!s.page, { timeout });
  await s.page.waitForURL((u) => u.href !== "about:blank", { waitUntil: "load", timeout }).catch(() => {});
  // A picture since the document committed shows it (see Program.ready).
  const painted = s.framesAtCommit ?? s.frames;
  await z.next(() => s.frames > painted || s.closed, { timeout });
  return s;
}

// Keeps an eye on the page: while it shows the browser's error page (the
// portal could not be reached), waits for the portal to answer again and
// loads the address that failed (Chromium's error page retries by itself too,
// but ever more slowly). Returns a function that stops it.
export function reloadWhenBack(z, say, { every = 1000 } = {}) {
  let wanted = null;
  let down = false;
  let stopped = false;
  const tick = () => check().catch((e) => say(`watching the portal: ${e.message}`)).finally(() => {
    if (!stopped) timer = setTimeout(tick, every);
  });
  const check = async () => {
    if (stopped) return;
    const page = z.page;
    const url = page && !z.session.closed ? page.url() : "";
    const last = z.events.findLast((e) => e.ev === "navigate" && e.session === z.session?.number);
    if (last && last.uri !== wanted && !down) wanted = last.uri;
    if (url.startsWith("http")) {
      if (!down) wanted = url;
      down = false;
    } else if (isErrorPage(url) && wanted) {
      if (!down) {
        down = true;
        say(`the portal at ${new URL(wanted).origin} cannot be reached: the window shows the browser's error page;` +
            " it loads the page again once the portal answers");
      }
      if (await answers(wanted)) {
        say(`the portal answers again: loading ${wanted}`);
        await z.session.cdp.send("Page.navigate", { url: wanted }).catch((e) => say(`navigate: ${e.message}`));
        down = false;
      }
    }
  };
  let timer = setTimeout(tick, every);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
