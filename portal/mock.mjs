// The ZELQ program's three page functions, played in an ordinary browser page
// or in a Node test, for trying and unit-testing a portal page outside the
// program. They answer as the program does: the same refusals with the same
// texts, "started" first and the outcome later as an event record, tunnel
// operations one at a time in call order, one update at a time, and the
// origin rule. What each operation's work ends in is scripted by the test.
//
//   import { installMock } from "@your-org/zelq-portal/mock";
//   const mock = installMock();
//   mock.script("connect", { error: "start tunnel: exit status 1 bad key" });
//   await page.connect("[Interface]\n...");   // the page's own code
//   await mock.idle();                          // every event delivered

const functionNames = { connect: "__zelq_vpn_connect", disconnect: "__zelq_vpn_disconnect", update: "__zelq_update" };
const arity = { connect: 1, disconnect: 0, update: 1 };
const receiverName = "__zelq_vpn_event";

// The program's texts.
const refusedOrigin = "origin not allowed";
const arityMismatch = "function arguments mismatch";
const emptyConfig = "empty config";
const updateBusy = "update already in progress";

/** Where the mock's page lives when it has no address of its own (Node). */
export const defaultPortalAddress = "https://portal.example/?zelqapp=1";
/** The version the program reports in `v=` unless told otherwise. */
export const defaultVersion = "0.2.0";

// Code points with the Unicode White_Space property: a configuration of only
// these is blank. (String.prototype.trim differs: it takes U+FEFF and leaves U+0085.)
const blank = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;

// A configuration key the VPN client runs as a command with the system's
// rights: the program refuses a text that holds one. Read as the client
// reads keys: lines cut at "#", the part before "=" trimmed of white space,
// in any case; in the text and in its UTF-8 bytes read as UTF-16.
const scriptHooks = ["PreUp", "PostUp", "PreDown", "PostDown"];
const edgeSpace = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;

function hookIn(text) {
  for (const line of text.split("\n")) {
    const body = line.split("#")[0];
    const equals = body.indexOf("=");
    if (equals < 0) continue;
    const key = body.slice(0, equals).replace(edgeSpace, "").toLowerCase();
    const hook = scriptHooks.find((h) => h.toLowerCase() === key);
    if (hook) return hook;
  }
  return undefined;
}

function scriptHook(text) {
  const found = hookIn(text);
  if (found) return found;
  const bytes = new TextEncoder().encode(text);
  for (const form of ["utf-16be", "utf-16le"]) {
    let decoded;
    try {
      decoded = new TextDecoder(form).decode(bytes);
    } catch {
      continue; // a runtime without this decoder
    }
    const hook = hookIn(decoded);
    if (hook) return hook;
  }
  return undefined;
}

// The name the program's JSON decoder gives a value that is not a string.
function kindName(value) {
  if (Array.isArray(value)) return "array";
  if (typeof value === "boolean") return "bool";
  return typeof value; // "number" or "object"
}

function originOf(address) {
  try {
    const origin = new URL(address).origin;
    return origin === "null" ? null : origin;
  } catch {
    return null;
  }
}

// The record as the page receives it: parsed from compact JSON with sorted keys.
function record(op, error) {
  const fields = error === undefined ? { op, status: "ok" } : { error, op, status: "error" };
  return JSON.parse(JSON.stringify(fields));
}

function checkOutcome(op, outcome) {
  const o = outcome === "ok" ? {} : outcome;
  if (!o || typeof o !== "object") throw new TypeError(`zelq mock: an outcome is "ok" or an object, not ${String(outcome)}`);
  if (o.error !== undefined && typeof o.error !== "string") throw new TypeError("zelq mock: an outcome's error is a string");
  if (o.error !== undefined && o.restart !== undefined) throw new TypeError("zelq mock: an outcome has an error or a restart, not both");
  if (op !== "update" && o.restart !== undefined) throw new TypeError(`zelq mock: only an update restarts, not a ${op}`);
  if (op === "update" && o.error === undefined && o.restart === undefined)
    throw new TypeError('zelq mock: an update has no "ok" event; script { restart: VERSION } or { error: TEXT }');
  if (o.delayMs !== undefined && !(Number.isFinite(o.delayMs) && o.delayMs >= 0))
    throw new TypeError("zelq mock: delayMs is a number of milliseconds");
  return o;
}

/**
 * Puts the three page functions on `options.window` (default: globalThis)
 * and returns the mock that drives them. See README.md, "Testing a page
 * with the mock".
 */
export function installMock(options = {}) {
  const w = options.window || globalThis;
  const hasLocation = () => !!(w.location && typeof w.location.href === "string" && originOf(w.location.href));
  const latencyMs = options.latencyMs ?? 0;

  let portalAddress = options.portalAddress || (hasLocation()
    ? new URL(w.location.pathname, w.location.href).href + "?zelqapp=1"
    : defaultPortalAddress);
  let documentOrigin = options.documentOrigin ?? null;
  let version = options.version || defaultVersion;
  const startAddressNow = () => `${portalAddress}&v=${encodeURIComponent(version)}&t=${Math.floor(Date.now() / 1000)}`;
  let startAddress = startAddressNow();

  const scripted = { connect: [], disconnect: [], update: [] };
  const timers = new Set();
  let tunnel = Promise.resolve(); // tunnel operations, one after the other
  let updating = false;
  let generation = 0; // a restart ends all work of the program that ran before
  let installed = true;
  let busy = 0; // work and deliveries not yet done
  let idleWaiters = [];

  const calls = [];
  const events = [];
  const restarts = [];
  const receiverErrors = [];

  // Everything reaches the page on a later turn of its event loop, as the
  // program's main-thread queue delivers it.
  function later(fn, ms = 0) {
    busy++;
    const t = setTimeout(() => {
      timers.delete(t);
      try {
        fn();
      } finally {
        done();
      }
    }, ms);
    timers.add(t);
  }
  function done() {
    // Work cut off by uninstall() may still end later: it is no longer counted.
    if (busy > 0) busy--;
    if (busy === 0) for (const r of idleWaiters.splice(0)) r();
  }

  function deliver(event, gen) {
    later(() => {
      if (gen !== generation || !installed) return; // the program has ended since
      events.push(event);
      const receiver = w[receiverName];
      if (typeof receiver !== "function") return; // as the program's script: nothing without a receiver
      try {
        receiver.call(w, event);
      } catch (e) {
        // The program does not see what the receiver throws; say it here.
        receiverErrors.push(e);
        console.error("zelq mock: the page's __zelq_vpn_event threw", e);
      }
    });
  }

  function nextOutcome(op) {
    const list = scripted[op];
    if (list.length) return list.shift();
    return op === "update" ? { restart: version } : {};
  }

  // Waits for the outcome's delay and its gate, then reports. The caller
  // counted the work as pending; it is done once reported.
  function work(gen, outcome, finish) {
    return new Promise((resolve) => {
      const t = setTimeout(() => {
        timers.delete(t);
        Promise.resolve(outcome.until).then(
          () => {
            if (gen === generation && installed) finish();
          },
          (why) => console.error("zelq mock: an outcome's `until` rejected", why),
        ).finally(() => {
          resolve();
          done();
        });
      }, outcome.delayMs ?? latencyMs);
      timers.add(t);
    });
  }

  // A tunnel operation waits for the ones called before it. An `early`
  // outcome with nothing ahead of it is reported at once, before the call's
  // "started", as a fast failure of the program can be.
  let tunnelAhead = 0;
  function tunnelWork(gen, outcome, finish) {
    busy++;
    if (outcome.early && tunnelAhead === 0) {
      finish();
      done();
      return;
    }
    tunnelAhead++;
    tunnel = tunnel.then(() => work(gen, outcome, finish)).then(() => {
      if (gen === generation) tunnelAhead--;
    });
  }

  function restart(newVersion, gen) {
    if (gen !== generation || !installed) return;
    // The program ends: queued events and running work go with it.
    generation++;
    updating = false;
    tunnel = Promise.resolve();
    tunnelAhead = 0;
    version = String(newVersion === true ? version : newVersion);
    const address = (startAddress = startAddressNow());
    restarts.push(address);
    if (options.onRestart) options.onRestart(address);
    else if (hasLocation() && typeof w.location.replace === "function") w.location.replace(address);
  }

  // The program's handlers, after the bridge has accepted the call.
  const handlers = {
    connect(text) {
      const gen = generation;
      // A blank configuration, or one with a script hook, fails before the
      // client is involved: it takes no scripted outcome.
      const hook = blank.test(text) ? undefined : scriptHook(text);
      const outcome = blank.test(text)
        ? { error: emptyConfig, delayMs: 0 }
        : hook
          ? { error: `config: ${hook} is not allowed`, delayMs: 0 }
          : nextOutcome("connect");
      tunnelWork(gen, outcome, () => deliver(record("connect", outcome.error), gen));
    },
    disconnect() {
      const gen = generation;
      const outcome = nextOutcome("disconnect");
      tunnelWork(gen, outcome, () => deliver(record("disconnect", outcome.error), gen));
    },
    update() {
      const gen = generation;
      // Refused on the page's turn: this event comes before the call's "started".
      if (updating) return deliver(record("update", updateBusy), gen);
      updating = true;
      const outcome = nextOutcome("update");
      const finish = () => {
        if (outcome.restart !== undefined) return restart(outcome.restart, gen);
        updating = false;
        deliver(record("update", outcome.error), gen);
      };
      busy++;
      if (outcome.early) {
        finish();
        done();
      } else {
        work(gen, outcome, finish);
      }
    },
  };

  function callerOrigin() {
    if (documentOrigin !== null) return originOf(documentOrigin);
    if (hasLocation()) return originOf(w.location.href);
    return originOf(portalAddress);
  }

  function call(op, args) {
    const entry = { op, args: Array.from(args), answer: undefined };
    calls.push(entry);
    // Only the top-level document is answered; a frame's call never settles.
    if (w.top && w.top !== w) return new Promise(() => {});
    return new Promise((resolve, reject) => {
      const answer = (ok, value) =>
        later(() => {
          entry.answer = ok ? value : { rejected: value };
          (ok ? resolve : reject)(value);
        });
      let list;
      try {
        // What the page's bridge script does: undefined travels as null, and
        // the arguments as JSON values.
        list = JSON.parse(JSON.stringify(Array.from(args, (a) => (a === undefined ? null : a))));
      } catch (e) {
        const why = String(e && e.message !== undefined ? e.message : e);
        entry.answer = { rejected: why };
        return reject(why); // refused in the page itself, at once
      }
      const origin = callerOrigin();
      if (!origin || origin !== originOf(portalAddress)) return answer(false, refusedOrigin);
      if (list.length !== arity[op]) return answer(false, arityMismatch);
      const texts = [];
      for (const v of list) {
        if (v === null) texts.push("");
        else if (typeof v === "string") texts.push(v);
        else return answer(false, `json: cannot unmarshal ${kindName(v)} into string`);
      }
      handlers[op](...texts);
      answer(true, "started");
    });
  }

  const installedFns = {};
  for (const [op, name] of Object.entries(functionNames)) {
    installedFns[name] = function () {
      return call(op, arguments);
    };
    w[name] = installedFns[name];
  }

  return {
    /** The portal address; a call is honoured only from a document of its origin. */
    get portalAddress() {
      return portalAddress;
    },
    set portalAddress(address) {
      if (!originOf(address)) throw new TypeError(`zelq mock: not an address with an origin: ${address}`);
      portalAddress = String(address);
    },
    get portalOrigin() {
      return originOf(portalAddress);
    },
    /** The calling document's origin: set to play a foreign document; null follows `location`. */
    get documentOrigin() {
      return documentOrigin;
    },
    set documentOrigin(origin) {
      documentOrigin = origin === null || origin === undefined ? null : String(origin);
    },
    /** The version the program runs, as in `v=`; a restart changes it. */
    get version() {
      return version;
    },
    /**
     * The address the program opened the page at (the latest restart's): what
     * `location.href` is inside the program. For the diagnostics recorder in Node.
     */
    get startAddress() {
      return startAddress;
    },
    /** Queues what the next accepted calls of `op` end in, one outcome per call. */
    script(op, ...outcomes) {
      if (!scripted[op]) throw new TypeError(`zelq mock: no operation "${op}"`);
      for (const o of outcomes) scripted[op].push(checkOutcome(op, o));
      return this;
    },
    /** Every call, in order: {op, args, answer} ("started", or {rejected: text}; undefined until settled). */
    calls,
    /** Every event record delivered to the page, in order. */
    events,
    /** The start addresses of the restarted program, one per successful update. */
    restarts,
    /** What the page's receiver threw. */
    receiverErrors,
    /** Resolves once every answer and event due so far has been delivered. */
    idle() {
      return busy === 0 ? Promise.resolve() : new Promise((r) => idleWaiters.push(r));
    },
    /** Takes the functions away and drops all pending work. */
    uninstall() {
      installed = false;
      generation++;
      for (const t of timers) clearTimeout(t);
      timers.clear();
      busy = 0;
      for (const r of idleWaiters.splice(0)) r();
      for (const [name, fn] of Object.entries(installedFns)) if (w[name] === fn) delete w[name];
    },
  };
}
