// A record of what the page saw of the ZELQ program, for support: the last
// calls, their answers and refusals, the events, each with its time, the
// program's version from the start address, and the known causes of "nothing
// happens" as they occur. It renders a plain-text report that a page can show
// or send. It never records a secret: a configuration appears as its length,
// a password in an address as "***", and the page's address without its query.
//
//   import { startDiagnostics } from "@your-org/zelq-portal/diagnostics";
//   const diagnostics = startDiagnostics();   // as early as the page's first call
//   supportBox.textContent = diagnostics.report();
//
// The record lives in sessionStorage (when the page has it), so a reload
// keeps it, and a reload during a call is noticed by the next document.
import { isAvailable, notTopLevel, tooLarge } from "./zelq.mjs";

const w = globalThis;
const stateKey = Symbol.for("zelq.portal.state");
const recorderKey = Symbol.for("zelq.portal.diagnostics");

/** Where the record is kept in sessionStorage unless told otherwise. */
export const defaultStorageKey = "zelq.diagnostics";

/** The causes of "nothing happens" that the recorder names, by key. */
export const causes = {
  frame: "a call from a child frame: the program answers only the top-level document, so this call is never answered and no work starts",
  tooLarge: "a call too large for the program (over 65536 bytes): the program would drop it unanswered",
  reload: "the page was reloaded or left while a call was under way: its outcome goes to whichever portal document is current then, where no call waits for it",
  longInstall: "a connect under way for long: a first connect installs the VPN client, which takes as long as the installer and up to 40 s more; its outcome comes as an event",
  noReceiver: "an event arrived before the page set window.__zelq_vpn_event: the page's own code never saw it",
  unmatched: "an event that no call of this document waits for: a call of an earlier document, or one made before the kit was imported",
  notInZelq: "the page is not inside the ZELQ program: the program's functions are absent",
};

// An address as the program shows it: a password between "//user:" and "@"
// becomes "***". The last "@" of the text is taken, so that more is hidden
// rather than less.
export function redactAddress(text) {
  const start = text.indexOf("//");
  if (start < 0) return text;
  const at = text.lastIndexOf("@");
  const colon = text.indexOf(":", start + 2);
  if (at < start + 2 || colon < 0 || colon > at) return text;
  return text.slice(0, colon + 1) + "***" + text.slice(at);
}

// One argument as the record shows it, by the function it went to.
function shown(op, value) {
  if (value === null || value === undefined) return String(value);
  if (typeof value !== "string") return `a ${Array.isArray(value) ? "array" : typeof value}`;
  if (op === "connect") return `config of ${value.length} characters`;
  return JSON.stringify(redactAddress(value));
}

function callText(op, args) {
  return `${op}(${args.map((a) => shown(op, a)).join(", ")})`;
}

const line = (e) => `${e.at} [${e.document}] ${e.kind}: ${e.text}`;

// What a rejection or an event's error says, as one quoted text.
const quoted = (v) => JSON.stringify(typeof v === "string" ? v : String(v));

function startAddressFacts(address) {
  try {
    const u = new URL(address);
    return {
      page: u.origin === "null" ? u.href.split("?")[0] : u.origin + u.pathname,
      version: u.searchParams.get("v"),
      t: u.searchParams.get("t"),
    };
  } catch {
    return { page: "(no address)", version: null, t: null };
  }
}

function openStorage(storage) {
  if (storage !== undefined) return storage;
  try {
    return w.sessionStorage ?? null; // absent in Node; reading it throws in some sandboxed frames
  } catch {
    return null;
  }
}

/**
 * Starts recording (once per document; a second call returns the same
 * recorder). Options: limit (entries kept, default 200), storage (default
 * sessionStorage; null keeps the record in memory only), key (the storage
 * key), address (the start address; default location.href), longConnectMs
 * (when a connect counts as long, default 30000).
 */
export function startDiagnostics(options = {}) {
  if (w[recorderKey]) return w[recorderKey];
  const limit = options.limit ?? 200;
  const inFrame = w.top !== undefined && w.top !== null && w.top !== w;
  // A same-origin frame shares the tab's sessionStorage: it keeps a record of
  // its own there, which the top-level document's report shows too.
  const topKey = options.key ?? defaultStorageKey;
  const key = inFrame ? `${topKey}.frame` : topKey;
  const storage = openStorage(options.storage);
  const longConnectMs = options.longConnectMs ?? 30000;
  const address = options.address ?? (typeof w.location?.href === "string" ? w.location.href : "");

  let saved = null;
  try {
    saved = JSON.parse(storage?.getItem(key) ?? "null");
  } catch {}
  const facts = startAddressFacts(address);
  const record = {
    document: (saved?.document ?? 0) + 1,
    version: facts.version,
    entries: Array.isArray(saved?.entries) ? saved.entries : [],
    pending: {}, // this document's calls still waiting for their outcome: id -> {op, at}
    causes: Array.isArray(saved?.causes) ? saved.causes : [],
  };
  const timers = new Map();

  const save = () => {
    try {
      storage?.setItem(key, JSON.stringify(record));
    } catch {} // full or refused: the record in memory goes on
  };
  const add = (kind, text, extra = {}) => {
    record.entries.push({ at: new Date().toISOString(), document: record.document, kind, text, ...extra });
    if (record.entries.length > limit) record.entries.splice(0, record.entries.length - limit);
    save();
  };
  const because = (cause, detail) => {
    if (!record.causes.includes(cause)) record.causes.push(cause);
    add("cause", `${causes[cause]}${detail ? ` (${detail})` : ""}`, { cause });
  };

  add("page", `document ${record.document} opened: ${facts.page}, program version ${facts.version ?? "unknown (no v= in the address)"}` +
    (facts.t ? `, started at t=${facts.t}` : ""), { version: facts.version });
  for (const [id, p] of Object.entries(saved?.pending ?? {})) {
    // A successful update ends the program; its new build opens the portal afresh.
    if (p.op === "update" && saved.version !== facts.version)
      add("update", `update call #${id} of document ${saved.document} worked: the program restarted, version ${saved.version ?? "unknown"} before, ${facts.version ?? "unknown"} now`);
    else because("reload", `${p.op} call #${id} of document ${saved.document}, made at ${p.at};` +
      ` the next ${p.op === "update" ? "update" : "connect or disconnect"} event here may be its outcome`);
  }
  if (inFrame) because("frame", "this document is a child frame");
  else if (!isAvailable()) because("notInZelq");

  const settled = (id) => {
    delete record.pending[id];
    clearTimeout(timers.get(id));
    timers.delete(id);
  };
  const observer = (r) => {
    if (r.type === "call") {
      add("call", `#${r.id} ${callText(r.op, r.args)}${r.via === "direct" ? " (direct call)" : ""}`, { call: r.id });
      if (r.frame) return because("frame", `call #${r.id}`);
      record.pending[r.id] = { op: r.op, at: new Date().toISOString() };
      save();
      if (r.op === "connect") {
        const t = setTimeout(() => {
          if (record.pending[r.id]) because("longInstall", `call #${r.id}, under way for ${longConnectMs / 1000} s`);
        }, longConnectMs);
        t.unref?.(); // a Node test need not wait for it
        timers.set(r.id, t);
      }
    } else if (r.type === "answer") {
      if (r.ok) return add("answer", `#${r.id} ${r.op} answered ${quoted(r.value)}`, { call: r.id });
      add("refused", `#${r.id} ${r.op} refused: ${quoted(r.value)}`, { call: r.id });
      settled(r.id);
      if (r.value === tooLarge) because("tooLarge", `call #${r.id}`);
    } else if (r.type === "refused") {
      add("refused", `${callText(r.op, r.args)} refused by the kit: ${quoted(r.text)}`);
      if (r.text === notTopLevel) because("frame", `a ${r.op} call`);
    } else if (r.type === "event") {
      const e = r.event && typeof r.event === "object" ? r.event : {};
      const outcome = e.status === "error" ? `error ${quoted(e.error)}` : String(e.status);
      add("event", `${r.call ? `#${r.call} ` : ""}event ${e.op}: ${outcome}`, { call: r.call });
      if (r.call) settled(r.call);
      else because("unmatched", `a ${e.op} event`);
      if (!r.receiver) because("noReceiver", `a ${e.op} event`);
    }
  };
  w[stateKey].observers.add(observer);

  const recorder = {
    /** The entries kept, oldest first (copies). */
    get entries() {
      return record.entries.map((e) => ({ ...e }));
    },
    /** The keys of `causes` seen so far, in the order first seen. */
    get causes() {
      return [...record.causes];
    },
    /** The program's version from the start address (`v=`), or null. */
    version: facts.version,
    /** The plain-text report: what happened, the causes found, every entry with its time (UTC). */
    report() {
      const lines = [
        "ZELQ portal diagnostics",
        `report made ${new Date().toISOString()}`,
        `page: ${facts.page} (document ${record.document} of this tab)`,
        `program version: ${facts.version ?? "unknown"}`,
        `calls waiting for their outcome: ${Object.keys(record.pending).length ? Object.entries(record.pending).map(([id, p]) => `#${id} ${p.op} since ${p.at}`).join(", ") : "none"}`,
        "",
        "causes of \"nothing happens\" seen:",
        ...(record.causes.length ? record.causes.map((c) => `- ${causes[c]}`) : ["- none"]),
        "",
        `last ${record.entries.length} entries (oldest first; [D] is the document, #N the call's number):`,
        ...record.entries.map(line),
      ];
      if (!inFrame) {
        let frames = null;
        try {
          frames = JSON.parse(storage?.getItem(`${topKey}.frame`) ?? "null");
        } catch {}
        if (frames?.entries?.length) lines.push("", "in child frames of this tab:", ...frames.entries.map(line));
      }
      return lines.join("\n") + "\n";
    },
    /** Forgets the record (here and in sessionStorage). */
    clear() {
      record.entries = [];
      record.causes = [];
      save();
    },
    /** Stops recording; the stored record stays. */
    stop() {
      w[stateKey].observers.delete(observer);
      for (const t of timers.values()) clearTimeout(t);
      timers.clear();
      delete w[recorderKey];
    },
  };
  Object.defineProperty(w, recorderKey, { value: recorder, configurable: true });
  return recorder;
}
