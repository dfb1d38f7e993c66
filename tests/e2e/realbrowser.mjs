// zelq.exe (or any WebView2 host) under Wine with real Chromium behind the
// stand-in runtime. The stand-in inside the program speaks its line protocol
// (tests/fixtures/standin/PROTOCOL.md) to this module, which plays the
// browser with headless Chromium over the DevTools protocol:
//
//   import { startProgram } from "tests/e2e/realbrowser.mjs";
//   const z = await startProgram({ program: "build/win/zelq.exe" });
//   await z.ready();                    // the first document has loaded
//   await z.click("#connect");          // a real click in the program's window (X)
//   await z.page.evaluate(...);         // the Playwright page of the top document
//   await z.close();                    // closes the window, waits, stops Chromium
//
// Options: program, args, env (extra environment of the program), wineDir,
// setup(context) (runs before the program starts: routes, permissions...),
// chromium (executable), chromiumArgs, userDataDir, cwd, log(line),
// onConsole(message, session), onPageError(line, session) (an uncaught
// exception or unhandled rejection, as one line), onFrame(session, metadata, time),
// devtoolsPort (Chromium's remote debugging on 127.0.0.1 at that port, for a
// developer's own browser to inspect the page with), handleSIGINT (false:
// Ctrl+C is the caller's to handle; by default it stops Chromium and Node),
// keepRecords (false for a test host: its events are its own, so none are
// kept for the portal guide's catalogue), ownProcessGroup (the program runs in
// a process group of its own, so a terminal's Ctrl+C reaches only the caller,
// which then closes the window).
//
// Needs ZELQ_WINE_DIR (a prefix brought up by tests/wine/up, with the stand-in
// registered by tests/support/runtime.py register) unless wineDir is given.
import { spawn, execFile } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { forgetEvents, keepEvents } from "./eventlog.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.ZELQ_SOURCE_DIR || path.resolve(here, "..", "..");

const permissionKinds = { "clipboard-read": 6 };
const permissionStates = ["prompt", "granted", "denied"]; // default, allow, deny

// What the page's own window gets before any document script: the WebView2
// messaging object, and a hook that asks the host before a clipboard read
// (Chromium then enforces the host's answer itself).
const pageSetup = `(() => {
  const post = window.__zelqStandinPost, ask = window.__zelqStandinPermission;
  const stringify = JSON.stringify;
  const webview = new EventTarget();
  webview.postMessage = function (message) {
    const json = stringify(message);
    post(json === undefined ? "null" : json);
  };
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, "webview", { value: webview, configurable: true });
  const clip = navigator.clipboard;
  if (clip) for (const name of ["read", "readText"]) {
    const original = clip[name];
    if (typeof original !== "function") continue;
    Object.defineProperty(clip, name, { configurable: true, writable: true, value: function (...args) {
      const user = !!(navigator.userActivation && navigator.userActivation.isActive);
      return ask("clipboard-read", user).then(() => original.apply(this, args));
    } });
  }
})();`;

// COREWEBVIEW2_WEB_ERROR_STATUS for a Chromium net error of a top-level
// navigation (a navigation replaced by another one is ERR_ABORTED there,
// OPERATION_CANCELED in WebView2).
const webErrorStatuses = {
  "net::ERR_ABORTED": 14, "net::ERR_CONNECTION_REFUSED": 12, "net::ERR_NAME_NOT_RESOLVED": 13,
  "net::ERR_TIMED_OUT": 7, "net::ERR_CONNECTION_TIMED_OUT": 7, "net::ERR_CONNECTION_RESET": 10,
  "net::ERR_CONNECTION_CLOSED": 9, "net::ERR_CONNECTION_ABORTED": 9, "net::ERR_INTERNET_DISCONNECTED": 11,
  "net::ERR_ADDRESS_UNREACHABLE": 6, "net::ERR_CERT_COMMON_NAME_INVALID": 1, "net::ERR_CERT_DATE_INVALID": 2,
  "net::ERR_CERT_AUTHORITY_INVALID": 5, "net::ERR_TOO_MANY_REDIRECTS": 15, "net::ERR_EMPTY_RESPONSE": 8,
};
export function webErrorStatus(errorText) {
  return webErrorStatuses[errorText] ?? 0;
}

// DevTools key names of the keys that type no character.
const namedKeys = {
  8: ["Backspace", "Backspace"], 9: ["Tab", "Tab"], 13: ["Enter", "Enter"], 16: ["Shift", "ShiftLeft"],
  17: ["Control", "ControlLeft"], 18: ["Alt", "AltLeft"], 27: ["Escape", "Escape"], 32: [" ", "Space"],
  33: ["PageUp", "PageUp"], 34: ["PageDown", "PageDown"], 35: ["End", "End"], 36: ["Home", "Home"],
  37: ["ArrowLeft", "ArrowLeft"], 38: ["ArrowUp", "ArrowUp"], 39: ["ArrowRight", "ArrowRight"],
  40: ["ArrowDown", "ArrowDown"], 45: ["Insert", "Insert"], 46: ["Delete", "Delete"],
};
function keyOf(vk, shift) {
  if (namedKeys[vk]) return namedKeys[vk];
  if (vk >= 0x70 && vk <= 0x7b) return ["F" + (vk - 0x6f), "F" + (vk - 0x6f)];
  if (vk >= 0x41 && vk <= 0x5a) {
    const c = String.fromCharCode(vk);
    return [shift ? c : c.toLowerCase(), "Key" + c];
  }
  if (vk >= 0x30 && vk <= 0x39) return [String.fromCharCode(vk), "Digit" + String.fromCharCode(vk)];
  return ["Unidentified", ""];
}

// Reads the wine environment file (DISPLAY, WINEPREFIX) of a wine dir.
// The stand-in's lines as events. When its writer thread was ended inside a
// send at process exit, the stand-in sends the rest over a new connection
// that starts with a `resend` line: it names the number of the line that
// follows, and the lines already here are dropped.
export class LineReader {
  count = 0; // lines so far, `resend` lines not counted
  skip = 0;

  take(line) {
    const e = JSON.parse(line);
    if (e.ev === "resend") {
      this.skip = Math.max(0, this.count - e.from);
      return null;
    }
    if (this.skip) {
      this.skip--;
      return null;
    }
    this.count++;
    return e;
  }
}

// Calls onLine with each JSON line the stand-in writes on socket (after
// `head`, text already read from it). Decoded across reads: a character
// split between two reads stays whole. A connection that goes on from
// another one shares that one's reader.
export function readLines(socket, onLine, reader = new LineReader(), head = "") {
  let buf = head;
  const take = () => {
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      const line = buf.slice(0, nl).trim();
      buf = buf.slice(nl + 1);
      const e = line ? reader.take(line) : null;
      if (e) onLine(e);
    }
  };
  socket.setEncoding("utf8");
  socket.on("data", (chunk) => {
    buf += chunk;
    take();
  });
  take();
}

// Calls then(first line as an object or null, text read so far) once the
// first line of a connection is in.
export function firstLine(socket, then) {
  let head = "";
  socket.setEncoding("utf8");
  const read = (chunk) => {
    head += chunk;
    const nl = head.indexOf("\n");
    if (nl < 0) return;
    socket.off("data", read);
    socket.pause();
    let e = null;
    try {
      e = JSON.parse(head.slice(0, nl));
    } catch {}
    then(e, head);
    socket.resume();
  };
  socket.on("data", read);
}

export function wineEnv(wineDir) {
  const env = {};
  const text = fs.readFileSync(path.join(wineDir, "env"), "utf8");
  for (const m of text.matchAll(/^export (\w+)="?(.*?)"?$/gm)) env[m[1]] = m[2];
  return env;
}

function run(cmd, args, env) {
  return new Promise((resolve, reject) =>
    execFile(cmd, args, { env: { ...process.env, ...env } }, (err, stdout, stderr) =>
      err ? reject(new Error(`${cmd} ${args.join(" ")}: ${stderr || err.message}`)) : resolve(stdout)));
}

// The pictures a view's screencast sends.
const screencast = { format: "jpeg", quality: 85 };

// One connection from a stand-in: one program instance and its browser view.

// One line for an uncaught exception as the browser reports it:
// 'Uncaught (in promise) "text" (at URL:LINE:COLUMN)'.
export function uncaught(d) {
  const e = d.exception;
  let what = "";
  if (e) what = e.type === "object" || e.type === "function" ? (e.description || e.className || "").split("\n")[0]
    : e.unserializableValue ?? (e.type === "undefined" ? "undefined" : JSON.stringify(e.value));
  const at = d.url ? ` (at ${d.url}:${d.lineNumber + 1}:${d.columnNumber + 1})` : "";
  return `${d.text}${what ? " " + what : ""}${at}`;
}

class Session {
  constructor(owner, socket, number, head) {
    this.owner = owner;
    this.socket = socket;
    this.number = number;
    this.page = null;
    this.cdp = null;
    this.scripts = new Map(); // stand-in script id -> disposable
    this.settings = {};
    this.queue = Promise.resolve(); // browser work, in the order the stand-in asked for it
    this.replies = new Map(); // command id -> resolve
    this.seq = 0;
    this.closed = false;
    this.frames = 0;
    this.ended = new Promise((r) => (this.end = r));
    this.reader = new LineReader();
    this.pid = null;
    this.listen(socket, head);
  }

  listen(socket, head) {
    socket.setNoDelay(true);
    readLines(socket, (msg) => this.line(msg), this.reader, head);
    socket.on("close", () => {
      if (socket !== this.socket) return;
      this.closed = true;
      for (const r of this.replies.values()) r({ ev: "done", error: "the program disconnected" });
      this.replies.clear();
      this.queue = this.queue.then(() => this.page?.close().catch(() => {}));
      this.end();
      this.owner.notify();
    });
    socket.on("error", () => {});
  }

  // The stand-in goes on over a new connection: the old one carries nothing
  // more (under Wine it may stay open after the process has ended).
  continueOn(socket, head) {
    const old = this.socket;
    this.socket = socket;
    this.listen(socket, head);
    old.destroy();
  }

  line(e) {
    if (e.ev === "hello") this.pid = e.pid;
    e.session = this.number;
    e.at = performance.now();
    this.owner.events.push(e);
    if (e.ev === "done" && this.replies.has(e.id)) {
      this.replies.get(e.id)(e);
      this.replies.delete(e.id);
    }
    this.owner.notify();
    if (e.ev !== "done") this.queue = this.queue.then(() => this.handle(e)).catch((err) => this.owner.log(`${e.ev}: ${err.message}`));
  }

  // A command to the stand-in; resolves with its "done" reply.
  call(cmd, fields = {}) {
    if (this.closed) return Promise.resolve({ ev: "done", error: "the program disconnected" });
    const id = ++this.seq;
    return new Promise((resolve) => {
      this.replies.set(id, resolve);
      this.socket.write(JSON.stringify({ ...fields, cmd, id }) + "\n");
    });
  }

  async handle(e) {
    const log = (text) => this.owner.log(text);
    switch (e.ev) {
      case "hello":
        // Every try at making a browser asks for an environment; a page is
        // needed for the first, and again once the old one has gone.
        if (this.page && !this.page.isClosed()) return;
        return this.open();
      case "setting":
        this.settings[e.name] = e.value;
        if (e.name === "IsScriptEnabled") return this.cdp.send("Emulation.setScriptExecutionDisabled", { value: !e.value });
        if (!["AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "IsWebMessageEnabled"].includes(e.name))
          log(`setting ${e.name}=${e.value}: not carried over to Chromium`);
        return;
      case "addScript":
        this.scripts.set(e.id, await this.page.addInitScript({ content: e.script }));
        return;
      case "removeScript": {
        const d = this.scripts.get(e.id);
        this.scripts.delete(e.id);
        return d?.dispose();
      }
      case "navigate": {
        this.limits();
        const r = await this.cdp.send("Page.navigate", { url: e.uri });
        if (r.errorText) log(`navigate ${e.uri}: ${r.errorText}`);
        return;
      }
      case "navigateToString":
        return log("NavigateToString: not carried over to Chromium");
      case "executeScript": {
        const record = eventRecordOf(e.script);
        if (record && this.owner.options.keepRecords !== false) keepEvents(eventSource, [record]);
        const result = await this.execute(e.script);
        if (e.handler) await this.call("scriptResult", { call: e.call, result });
        return;
      }
      case "postMessage": {
        const data = e.json !== undefined ? e.json : JSON.stringify(e.string);
        return this.cdp.send("Runtime.evaluate", {
          expression: `window.chrome && window.chrome.webview && window.chrome.webview.dispatchEvent(Object.assign(new Event("message"), { data: ${data} }))`,
        });
      }
      case "reload":
        return this.cdp.send("Page.reload", {});
      case "stop":
        return this.cdp.send("Page.stopLoading", {});
      case "bounds": {
        const width = e.right - e.left, height = e.bottom - e.top;
        if (width <= 0 || height <= 0) return;
        this.bounds = { width, height };
        await this.cdp.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });
        // A page opened beside another one often sends no picture again once
        // its size is overridden during its screencast; a screencast started
        // afresh sends the next one.
        if (!this.casting) return;
        await this.cdp.send("Page.stopScreencast");
        return this.cdp.send("Page.startScreencast", screencast);
      }
      case "zoom":
        if (e.value !== 1) log(`zoom factor ${e.value}: not carried over to Chromium`);
        return;
      case "visible":
        this.casting = e.value;
        return this.cdp.send(e.value ? "Page.startScreencast" : "Page.stopScreencast", e.value ? screencast : {});
      case "closed":
        return this.page.close().catch(() => {});
      case "input":
        return this.input(e);
    }
  }

  async open() {
    // Also a browser made again after the first one's process ended: a new page.
    this.navigationEnded();
    const ctx = this.owner.context;
    const first = this.number === 1 ? ctx.pages().find((p) => p.url() === "about:blank") : null;
    this.page = first || (await ctx.newPage());
    this.owner.pages.set(this.page, this);
    this.cdp = await ctx.newCDPSession(this.page);
    // The page behaves as the focused window (clipboard access needs that).
    await this.cdp.send("Emulation.setFocusEmulationEnabled", { enabled: true });
    this.page.on("framenavigated", (f) => {
      if (f !== this.page.mainFrame()) return;
      this.framesAtCommit = this.frames;
      this.navigationEnded();
      this.call("pageNavigation", { uri: f.url(), stage: "committed" });
    });
    // A top-level navigation in progress: WebView2 runs a script executed now
    // in the new document as it loads, so executeScript waits for the commit
    // (or for the navigation to end without one).
    this.page.on("request", (r) => {
      if (!r.isNavigationRequest() || r.frame() !== this.page.mainFrame()) return;
      if (!this.navigating) {
        let resolve;
        const done = new Promise((r) => (resolve = r));
        this.navigating = { done, resolve };
      }
      this.navigating.request = r;
      this.call("pageNavigation", { uri: r.url(), stage: "started" });
    });
    this.page.on("requestfailed", (r) => {
      if (r !== this.navigating?.request) return;
      this.navigationEnded();
      this.call("pageNavigation", { uri: this.page.url(), stage: "committed" });
      // NavigationCompleted with IsSuccess false and the WebErrorStatus the
      // runtime gives for Chromium's net error.
      this.failedNavigation = true;
      this.call("navigationCompleted", { success: false, status: webErrorStatus(r.failure()?.errorText) });
    });
    // A top-level document loaded: NavigationCompleted with IsSuccess (the
    // error page Chromium shows after a failed one is not another navigation).
    this.page.on("load", () => {
      if (this.page.url().startsWith("chrome-error:") || this.failedNavigation) {
        this.failedNavigation = false;
        return;
      }
      this.call("navigationCompleted", { success: true, status: 0 });
    });

    const log = (t) => this.owner.log(t);
    this.page.on("console", (m) => this.owner.onConsole?.(m, this));
    // Uncaught exceptions and unhandled rejections, with the value as thrown
    // (Playwright's "pageerror" reshapes a thrown string into an Error).
    if (this.owner.onPageError) {
      this.cdp.on("Runtime.exceptionThrown", ({ exceptionDetails: d }) => this.owner.onPageError(uncaught(d), this));
      await this.cdp.send("Runtime.enable");
    }

    this.page.on("dialog", (d) => {
      log(`script dialog "${d.type()}": headless Chromium shows none; dismissed`);
      d.dismiss().catch(() => {});
    });
    // Every picture the browser draws goes into the program's window; the next
    // is asked for once the stand-in has taken this one.
    this.cdp.on("Page.screencastFrame", async (f) => {
      const r = await this.call("frame", { data: f.data });
      if (!r.error) {
        this.frames++;
        this.lastFrame = f.metadata;
        this.owner.notify();
        this.owner.onFrame?.(this, f.metadata, r.at);
      } else if (!this.closed && r.error !== "no browser") log(`frame: ${r.error}`);
      if (!this.closed) this.cdp.send("Page.screencastFrameAck", { sessionId: f.sessionId }).catch(() => {});
    });
    await this.cdp.send("Page.startScreencast", screencast);
    this.casting = true;
    // A navigation that ends without a new document lets waiting scripts run.
    this.cdp.on("Page.frameStoppedLoading", ({ frameId }) => {
      if (frameId === this.mainFrameId) this.navigationEnded();
    });
    await this.cdp.send("Page.enable");
    this.mainFrameId = (await this.cdp.send("Page.getFrameTree")).frameTree.frame.id;
  }

  // Said once per view, on its first navigation: what Chromium cannot do here.
  limits() {
    if (this.limitsTold) return;
    this.limitsTold = true;
    if (this.settings.AreDevToolsEnabled !== false) this.owner.log("developer tools enabled: headless Chromium opens no developer tools window");
    if (this.settings.AreDefaultContextMenusEnabled !== false) this.owner.log("context menus enabled: headless Chromium shows no context menu");
  }

  navigationEnded() {
    const n = this.navigating;
    this.navigating = null;
    n?.resolve();
  }

  // ExecuteScript: runs in the current top document, or, while a navigation
  // is in progress, in the new one once it has committed; completes with the
  // JSON of the result, null for undefined, a thrown error or an
  // unserialisable value.
  async execute(script) {
    if (this.navigating) await this.navigating.done;
    const r = await this.cdp.send("Runtime.evaluate", { expression: script }).catch(() => null);
    if (!r || r.exceptionDetails) return "null";
    const v = r.result;
    if (v.objectId) {
      const s = await this.cdp.send("Runtime.callFunctionOn", {
        objectId: v.objectId,
        returnByValue: true,
        functionDeclaration: "function () { try { const s = JSON.stringify(this); return s === undefined ? 'null' : s; } catch (e) { return 'null'; } }",
      }).catch(() => null);
      this.cdp.send("Runtime.releaseObject", { objectId: v.objectId }).catch(() => {});
      return s?.result?.value ?? "null";
    }
    if ("unserializableValue" in v) return v.unserializableValue === "-0" ? "0" : "null";
    if (v.type === "undefined") return "null";
    return JSON.stringify(v.value) ?? "null";
  }

  input(e) {
    const send = (method, params) => this.cdp.send(method, params);
    // The runtime's browser accelerator keys: F5 and Ctrl+R reload the page
    // (AreBrowserAcceleratorKeysEnabled, on by default).
    const ctrl = (e.modifiers & 2) !== 0;
    if (e.kind === "keyDown" && !e.repeat && this.settings.AreBrowserAcceleratorKeysEnabled !== false &&
        (e.vk === 0x74 || (ctrl && e.vk === 0x52))) {
      return send("Page.reload", { ignoreCache: ctrl && e.vk === 0x74 });
    }
    if (e.kind.startsWith("mouse")) {
      return send("Input.dispatchMouseEvent", {
        type: e.kind, x: e.x, y: e.y, button: e.button, buttons: e.buttons, clickCount: e.clickCount,
        deltaX: e.deltaX, deltaY: e.deltaY, modifiers: e.modifiers,
      });
    }
    if (e.kind === "char") {
      return send("Input.dispatchKeyEvent", { type: "char", text: e.text, unmodifiedText: e.text, modifiers: e.modifiers });
    }
    const [key, code] = keyOf(e.vk, e.modifiers & 8);
    return send("Input.dispatchKeyEvent", {
      type: e.kind === "keyDown" ? "rawKeyDown" : "keyUp",
      windowsVirtualKeyCode: e.vk, nativeVirtualKeyCode: e.vk, key, code, modifiers: e.modifiers, autoRepeat: e.repeat,
    });
  }

  // The page (or one of its frames) posted a message.
  async post(frame, json) {
    // Only the top document's messages reach the view, as in WebView2.
    if (frame !== this.page.mainFrame()) return;
    await this.call("message", { source: frame.url(), json });
  }

  // The page asks for a permission: the host decides, Chromium enforces.
  async permission(frame, name, userInitiated) {
    const uri = frame.url();
    const reply = await this.call("permission", { kind: permissionKinds[name], uri, userInitiated });
    const setting = permissionStates[reply.state ?? 0];
    if (setting === "prompt") this.owner.log(`${name} for ${uri}: headless Chromium shows no prompt; the request is dismissed`);
    await this.cdp.send("Browser.setPermission", { permission: { name }, setting, origin: new URL(uri).origin });
  }
}

export class Program {
  constructor(options) {
    this.options = options;
    this.events = [];
    this.sessions = [];
    this.pages = new Map();
    this.waiters = [];
    this.stderr = "";
    this.stdout = "";
    this.log = options.log || ((t) => process.stderr.write(`[browser] ${t}\n`));
    this.onFrame = options.onFrame;
    this.onConsole = options.onConsole;
    this.onPageError = options.onPageError;
    this.wineDir = options.wineDir || process.env.ZELQ_WINE_DIR;
    if (!this.wineDir) throw new Error("startProgram: no wine dir (ZELQ_WINE_DIR)");
    this.display = wineEnv(this.wineDir).DISPLAY;
  }

  notify() {
    for (const w of this.waiters.splice(0)) w();
  }

  async start() {
    const o = this.options;
    if (o.keepRecords === false) forgetEvents(eventSource);
    this.server = net.createServer((socket) =>
      firstLine(socket, (first, head) => {
        // The session of that process: by its hello's pid, or, when even
        // the hello was cut short, the latest one that has none yet.
        const earlier = first?.ev === "resend" &&
          (this.sessions.find((s) => s.pid === first.pid) || [...this.sessions].reverse().find((s) => s.pid === null));
        if (earlier) return earlier.continueOn(socket, head);
        this.sessions.push(new Session(this, socket, this.sessions.length + 1, head));
        this.notify();
      }));
    await new Promise((r) => this.server.listen(0, "127.0.0.1", r));
    this.userDataDir = o.userDataDir || fs.mkdtempSync(path.join(os.tmpdir(), "zelq-browser-"));
    this.ownUserDataDir = !o.userDataDir;
    this.context = await chromium.launchPersistentContext(this.userDataDir, {
      executablePath: o.chromium || process.env.ZELQ_CHROMIUM || "/usr/bin/chromium",
      headless: true,
      viewport: null,
      ignoreHTTPSErrors: false,
      handleSIGINT: o.handleSIGINT !== false,
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--hide-scrollbars=false",
        ...(o.devtoolsPort ? [`--remote-debugging-port=${o.devtoolsPort}`, "--remote-debugging-address=127.0.0.1"] : []),
        ...(o.chromiumArgs || [])],
    });
    const session = (source) => this.pages.get(source.page);
    await this.context.exposeBinding("__zelqStandinPost", (source, json) => session(source)?.post(source.frame, json));
    await this.context.exposeBinding("__zelqStandinPermission", (source, name, user) =>
      session(source)?.permission(source.frame, name, user));
    await this.context.addInitScript({ content: pageSetup });
    await o.setup?.(this.context);
    this.launch(o.program, o.args || [], o.env || {});
    return this;
  }

  // Starts a program under Wine with the stand-in pointed at this browser.
  launch(program, args = [], env = {}) {
    const runner = path.join(sourceDir, "tests", "wine", "run");
    this.startedAt = performance.now();
    this.proc = spawn(runner, [this.wineDir, program, ...args], {
      env: { ...process.env, ...env, ZELQ_STANDIN_PORT: String(this.server.address().port) },
      stdio: ["ignore", "pipe", "pipe"],
      cwd: this.options.cwd,
      detached: !!this.options.ownProcessGroup,
    });
    this.proc.stdout.on("data", (d) => (this.stdout += d));
    this.proc.stderr.on("data", (d) => (this.stderr += d));
    this.exited = new Promise((r) => this.proc.on("exit", (code) => (r(code), this.notify())));
    return this.proc;
  }

  get session() {
    return this.sessions[this.sessions.length - 1];
  }
  get page() {
    return this.session?.page;
  }

  // The index of the first event from `from` that passes test (waits).
  async next(test, { from = 0, timeout = 60000 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      for (let i = from; i < this.events.length; i++) if (test(this.events[i])) return i;
      if (Date.now() > deadline) {
        throw new Error(`timed out waiting for an event; last events ${JSON.stringify(this.events.slice(-6).map(brief))}; stderr ${this.stderr}`);
      }
      await new Promise((r) => {
        this.waiters.push(r);
        setTimeout(r, 250);
      });
    }
  }

  async waitFor(ev, match = {}, opts = {}) {
    const i = await this.next((e) => e.ev === ev && Object.entries(match).every(([k, v]) => e[k] === v), opts);
    return this.events[i];
  }

  // Waits until the n-th program instance (counting restarts) has shown its
  // first document: loaded and painted into the window.
  async ready({ session = this.sessions.length || 1, timeout = 90000 } = {}) {
    const deadline = Date.now() + timeout;
    await this.next(() => this.sessions.length >= session, { timeout });
    const s = this.sessions[session - 1];
    await this.next((e) => e.session === session && e.ev === "navigate", { timeout });
    await this.next(() => !!s.page, { timeout });
    // The navigation has committed (the page may still show about:blank) and loaded.
    await s.page.waitForURL((u) => u.href !== "about:blank", { waitUntil: "load", timeout: Math.max(1000, deadline - Date.now()) });
    // A picture drawn since the document committed shows it. Chromium sends
    // one only when something changed, so for a still page that picture may
    // have come before the load event and no other will follow.
    const painted = s.framesAtCommit ?? s.frames;
    await this.next(() => s.frames > painted || s.closed, { timeout: Math.max(1000, deadline - Date.now()) });
    return s;
  }

  call(cmd, fields) {
    return this.session.call(cmd, fields);
  }
  window() {
    return this.call("window");
  }
  resize(width, height) {
    return this.call("resizeWindow", { width, height });
  }
  closeWindow() {
    return this.call("closeWindow");
  }

  // The program is told that the page's renderer process ended. Chromium's
  // renderer is left running: Playwright keeps a page whose renderer crashed
  // unusable for good, while WebView2 shows an error page until a reload.
  async failRenderer() {
    await this.session.call("processFailed", { kind: 1 });
  }

  // The browser process of the program's view ends: its page goes, and the
  // program is told through ProcessFailed; it then makes a new browser,
  // which gets a new page here.
  async endBrowser() {
    const s = this.session;
    await s.page.close().catch(() => {});
    await s.call("processFailed", { kind: 0 });
  }

  // ---- the X display: what a person sees and does ----

  xdotool(...args) {
    return run("xdotool", args, { DISPLAY: this.display });
  }

  // The X window of the program's top-level window.
  async xwindow() {
    const ids = (await this.xdotool("search", "--onlyvisible", "--name", "^ZELQ$").catch(() => "")).trim().split(/\s+/).filter(Boolean);
    if (!ids.length) throw new Error("no ZELQ window on the display");
    return ids[ids.length - 1];
  }

  // Screen position of a point of the page (CSS pixels of the top document).
  async screenPoint(x, y) {
    const w = await this.window();
    if (!w.page) throw new Error("the window has no browser child window");
    return [Math.round(w.page.x + x), Math.round(w.page.y + y)];
  }

  // Moves the X pointer there. `mousemove --sync` waits for the pointer to
  // move, which it never does when it is there already (a second click on the
  // same button): then there is nothing to wait for.
  async pointTo(x, y) {
    const at = await this.xdotool("getmouselocation", "--shell");
    if (new RegExp(`^X=${x}$`, "m").test(at) && new RegExp(`^Y=${y}$`, "m").test(at)) return;
    await this.xdotool("mousemove", "--sync", String(x), String(y));
  }

  // A left click (or another button) on an element, through the X server and
  // the program's window, as a person's click.
  async click(selector, { button = 1, frame } = {}) {
    const target = (frame || this.page).locator(selector).first();
    await target.scrollIntoViewIfNeeded();
    const box = await target.boundingBox();
    if (!box) throw new Error(`no box for ${selector}`);
    const [x, y] = await this.screenPoint(box.x + box.width / 2, box.y + box.height / 2);
    await this.pointTo(x, y);
    await this.xdotool("click", String(button));
  }

  // Mouse wheel notches at a point of the page (positive: down).
  async wheel(x, y, notches) {
    const [sx, sy] = await this.screenPoint(x, y);
    await this.pointTo(sx, sy);
    await this.xdotool("click", "--repeat", String(Math.abs(notches)), notches > 0 ? "5" : "4");
  }

  // Keys typed on the keyboard into the window that has the focus.
  async type(text) {
    await this.xdotool("type", "--delay", "30", text);
  }
  async key(...keys) {
    await this.xdotool("key", ...keys);
  }

  // Waits until the window shows what the page shows now: the next picture
  // has been painted, or none came within a short while (nothing changed).
  async painted(timeout = 2000) {
    const s = this.session;
    const seen = s.frames;
    await this.next(() => s.frames > seen || s.closed, { timeout }).catch(() => {});
    await new Promise((r) => setTimeout(r, 150)); // the window paints on its next turn
  }

  // A picture of the program's window as the X server shows it.
  async screenshot(file) {
    const id = await this.xwindow();
    await run("import", ["-window", id, file], { DISPLAY: this.display });
    return file;
  }

  // Closes the window (when still open), waits for the program to end and
  // stops the browser. Returns the exit code of the program first started.
  async close({ timeout = 30000 } = {}) {
    // Time limits that keep nothing waiting once the rest has ended.
    const later = (ms) => new Promise((r) => setTimeout(() => r(undefined), ms).unref());
    if (this.session && !this.session.closed) await Promise.race([this.closeWindow().catch(() => {}), later(timeout)]);
    let code = await Promise.race([this.exited, later(timeout)]);
    if (code === undefined) {
      this.proc.kill();
      code = await this.exited;
    }
    await Promise.race([Promise.all(this.sessions.map((s) => s.ended)), later(timeout)]);
    await this.context?.close().catch(() => {});
    this.server.close();
    for (const s of this.sessions) s.socket.destroy();
    if (this.ownUserDataDir) fs.rmSync(this.userDataDir, { recursive: true, force: true });
    return code;
  }
}

// The event record an event script of the program hands the page, if it is one.
const eventSource = path.basename(process.argv[1] || "e2e", ".mjs");
export function eventRecordOf(script) {
  const at = script.lastIndexOf("__zelq_vpn_event(");
  if (at < 0) return null;
  const from = at + "__zelq_vpn_event(".length;
  if (script[from] !== "{") return null;
  // The record is one JSON object: find where it ends (strings hold no raw quotes).
  let depth = 0;
  for (let i = from, inString = false; i < script.length; i++) {
    const c = script[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === "{") depth++;
    else if (c === "}" && --depth === 0) {
      try {
        return JSON.parse(script.slice(from, i + 1));
      } catch {
        return null;
      }
    }
  }
  return null;
}

function brief(e) {
  const { at, ...rest } = e;
  for (const k of ["script", "data"]) if (typeof rest[k] === "string" && rest[k].length > 120) rest[k] = rest[k].slice(0, 120) + "…";
  return rest;
}

// Starts Chromium and the program; see the top of this file.
export async function startProgram(options) {
  return new Program(options).start();
}

// A process that holds a name (tests/fixtures/names); ends with end().
export async function holdName(...args) {
  const run = path.join(sourceDir, "tests", "wine", "run");
  const p = spawn(run, [process.env.ZELQ_WINE_DIR, process.env.ZELQ_NAME_HOLDER, ...args],
    { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  const exited = new Promise((r) => p.on("exit", (code) => r(code)));
  const held = await Promise.race([
    new Promise((r) => p.stdout.on("data", (d) => { out += d; if (/held \d+/.test(out)) r(true); })),
    exited.then(() => false),
  ]);
  if (!held) throw new Error(`the holder could not hold ${args.join(" ")}`);
  const pid = out.match(/held (\d+)/)[1];
  return {
    end: async () => {
      await new Promise((r) => execFile(run, [process.env.ZELQ_WINE_DIR, "taskkill", "/F", "/PID", pid], () => r()));
      await exited;
    },
  };
}

// Starts the program again beside a running one, reaching the same driver;
// resolves with its exit status and standard error.
export function startAgain(z, exe) {
  const p = spawn(path.join(sourceDir, "tests", "wine", "run"), [z.wineDir, exe],
    { env: { ...process.env, ZELQ_STANDIN_PORT: String(z.server.address().port) }, stdio: ["ignore", "pipe", "pipe"] });
  let err = "";
  p.stderr.on("data", (d) => (err += d));
  return new Promise((resolve) => p.on("exit", (code) => resolve({ code, err })));
}
