// One promise per operation for a portal page shown inside the ZELQ program.
//
// The program's functions answer "started" as soon as the work has begun and
// report the outcome later as an event record. This module joins the two:
// connect() and disconnect() settle with their own operation's outcome, and
// update() rejects with its failure (a successful update ends the program, so
// its promise never resolves). Rejection values are plain strings.
//
// Importing it takes over `window.__zelq_vpn_event` in a way that keeps the
// page's own receiver working (assigned before or after the import), and
// wraps the three page functions so that calls made on them directly still
// work unchanged and keep the module's bookkeeping in step.

const w = globalThis;

const functionNames = { connect: "__zelq_vpn_connect", disconnect: "__zelq_vpn_disconnect", update: "__zelq_update" };
const receiverName = "__zelq_vpn_event";

/** The rejection when the program's functions are absent (an ordinary browser). */
export const notInZelq = "not inside the ZELQ program";
/** The rejection in a child frame: the program answers the top-level document only. */
export const notTopLevel = "not served in a child frame";
/**
 * The rejection of a call too large for the program, which drops a message
 * of more than 65536 bytes unread and never answers it.
 */
export const tooLarge = "call too large: more than 65536 bytes";

// The program's limit on a call's message (its JSON text in UTF-8), and room
// for the call id that the page-side bridge adds.
const maxMessageBytes = 65536;
const idRoom = 64;

// The program refuses an update while another one runs, and sends this event
// from the refused call's handler, before that call's "started" answer.
const updateBusy = "update already in progress";
// Likewise a connect or disconnect while eight tunnel operations wait.
const tunnelBusy = "too many tunnel operations waiting";

// Shared by every copy of this module in the document, so two copies never
// wrap the functions twice or settle one call twice.
const stateKey = Symbol.for("zelq.portal.state");
const state = w[stateKey] || createState();
// Who watches the calls and events (the kit's diagnostics recorder): each
// gets every step as a plain record and can never break a call.
state.observers ??= new Set();
state.nextId ??= 0;

function tell(record) {
  for (const observer of state.observers) {
    try {
      observer(record);
    } catch {}
  }
}

function createState() {
  const s = {
    // The program's functions as found, per op.
    found: { connect: null, disconnect: null, update: null },
    // Calls whose outcome is still to come, oldest first, per op. The
    // program runs tunnel operations one at a time in arrival order and
    // updates one at a time, so the oldest call of an op is the one an event
    // of that op reports on.
    pending: new Map(Object.keys(functionNames).map((op) => [op, []])),
    receiver: undefined, // the page's own receiver
    dispatching: false,
    observers: new Set(),
    nextId: 0,
  };
  Object.defineProperty(w, stateKey, { value: s });

  s.receiver = w[receiverName];
  const dispatch = function (event) {
    // A page receiver that calls the receiver it found (this one) ends the chain.
    if (s.dispatching) return;
    s.dispatching = true;
    try {
      const entry = settleFromEvent(s, event);
      tell({ type: "event", event, call: entry ? entry.id : null, receiver: typeof s.receiver === "function" });
      if (typeof s.receiver === "function") s.receiver.call(this, event);
    } finally {
      s.dispatching = false;
    }
  };
  try {
    Object.defineProperty(w, receiverName, {
      configurable: true,
      enumerable: true,
      get: () => dispatch,
      set: (receiver) => {
        s.receiver = receiver;
      },
    });
  } catch {
    w[receiverName] = dispatch; // a page that made the name unconfigurable keeps its own
  }
  return s;
}

// Takes the program's functions when they first appear, and puts wrappers in
// their place that return exactly what the functions return.
function adopt() {
  for (const [op, name] of Object.entries(functionNames)) {
    const fn = w[name];
    if (state.found[op] || typeof fn !== "function") continue;
    state.found[op] = fn;
    w[name] = function () {
      return track(op, arguments, false).answer;
    };
  }
}

// Whether the message the bridge would post for this call, {id, name, args}
// as JSON, is over the program's limit. Arguments that JSON cannot carry are
// left to the bridge, which rejects them with the browser's own text.
function oversized(op, args) {
  let text;
  try {
    const list = Array.from(args, (a) => (a === undefined ? null : a));
    text = JSON.stringify({ id: "", name: functionNames[op], args: list });
  } catch {
    return false;
  }
  if (typeof text !== "string") return false;
  const limit = maxMessageBytes - idRoom;
  if (text.length > limit) return true; // a UTF-8 byte at least for each unit
  if (text.length * 3 <= limit) return false; // at most three for each unit
  return new TextEncoder().encode(text).length > limit;
}

// `held`: whether the caller gets the outcome. A direct call hands back only
// the program's answer, so nobody could catch the outcome's rejection.
function track(op, args, held) {
  const entry = { id: ++state.nextId, answered: false, done: false, settle: null };
  const outcome = new Promise((resolve, reject) => {
    entry.settle = (ok, value) => (ok ? resolve(value) : reject(value));
  });
  if (!held) outcome.catch(() => {});
  // Listed before the call: the outcome's event may reach the page before
  // the call's own answer does.
  state.pending.get(op).push(entry);
  tell({ type: "call", id: entry.id, op, args: Array.from(args), via: held ? "kit" : "direct", frame: inFrame() });
  let answer;
  try {
    // Refused here: the program would drop the message and never answer.
    answer = oversized(op, args) ? Promise.reject(tooLarge) : state.found[op].apply(w, args);
  } catch (e) {
    answer = Promise.reject(e && e.message !== undefined ? String(e.message) : String(e));
  }
  Promise.resolve(answer).then(
    (value) => {
      entry.answered = true;
      tell({ type: "answer", id: entry.id, op, ok: true, value });
    },
    (why) => {
      tell({ type: "answer", id: entry.id, op, ok: false, value: why });
      finish(op, entry, false, why); // refused: no work started, no event will come
    },
  );
  return { outcome, answer };
}

function finish(op, entry, ok, value) {
  if (entry.done) return;
  entry.done = true;
  const list = state.pending.get(op);
  const at = list.indexOf(entry);
  if (at >= 0) list.splice(at, 1);
  entry.settle(ok, value);
}

// The call the event settles, if any.
function settleFromEvent(s, event) {
  if (!event || typeof event !== "object" || !s.pending.has(event.op)) return null;
  const list = s.pending.get(event.op);
  if (list.length === 0) return null; // a call made before this module, or by an earlier document
  let entry = list[0];
  // A refused update's or tunnel operation's event comes before its own
  // answer and after the answers of all earlier calls: it belongs to the
  // oldest unanswered call.
  const busy = event.op === "update" ? updateBusy : tunnelBusy;
  if (event.status === "error" && event.error === busy) entry = list.find((e) => !e.answered) || entry;
  if (event.status === "ok") finish(event.op, entry, true, { ...event });
  else finish(event.op, entry, false, event.error);
  return entry;
}

// A frame has the functions too, but its calls would never be answered.
// Outside a browser (Node, with the kit's mock) there is no `top` and no
// frame: the functions found are the ones to use.
function inFrame() {
  return w.top !== undefined && w.top !== null && w.top !== w;
}

function call(op, args) {
  adopt();
  const refused = !state.found[op] ? notInZelq : inFrame() ? notTopLevel : null;
  if (refused) {
    tell({ type: "refused", op, args: Array.from(args), text: refused });
    return Promise.reject(refused);
  }
  return track(op, args, true).outcome;
}

/** True when the program's three page functions are present and this is the top-level document. */
export function isAvailable() {
  adopt();
  return !inFrame() && Object.values(state.found).every(Boolean);
}

/**
 * Connects the tunnel with `config`. Resolves with the "ok" record when the
 * tunnel is up; rejects with the refusal or the failure's text.
 */
export function connect(config) {
  return call("connect", arguments);
}

/** Disconnects the tunnel. Resolves with the "ok" record; rejects with a text. */
export function disconnect() {
  return call("disconnect", arguments);
}

/**
 * Has the program replace itself with the build at `url`. Never resolves: on
 * success the program ends and its new build opens the portal afresh. Rejects
 * with the refusal or the failure's text.
 */
export function update(url) {
  return call("update", arguments);
}

adopt();
