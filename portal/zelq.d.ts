// What the ZELQ program gives a portal page, and what it hands back.
//
// Inside the program, every document has three functions on `window`, defined
// before the document's own scripts run. Each returns a promise at once: it
// resolves with "started" when the work has begun, or rejects with a plain
// string (never an Error object) when the call is refused. The outcome of the
// work arrives later as an event record, handed to `window.__zelq_vpn_event`.
// In an ordinary browser the functions are absent, hence `| undefined`.
// A call whose message (`{id, name, args}` as JSON, in UTF-8) is over 65536
// bytes is dropped by the program and its promise never settles; zelq.mjs
// rejects such a call itself.
//
// See README.md beside this file for every error text and what causes it.

/** The answer to an accepted call: the work has begun, its outcome comes as an event. */
export type ZelqStarted = "started";

/** The work an event reports on. */
export type ZelqOp = "connect" | "disconnect" | "update";

/** A connect finished: the tunnel service runs with the new configuration. */
export interface ZelqConnectOk {
  op: "connect";
  status: "ok";
}
/** A connect failed; `error` says why (see README.md). */
export interface ZelqConnectError {
  op: "connect";
  status: "error";
  error: string;
}
/** A disconnect finished: the tunnel service is gone. */
export interface ZelqDisconnectOk {
  op: "disconnect";
  status: "ok";
}
/** A disconnect failed; `error` says why. */
export interface ZelqDisconnectError {
  op: "disconnect";
  status: "error";
  error: string;
}
/**
 * An update failed; the program keeps running unchanged. There is no "ok"
 * record for an update: a successful one ends the program, which starts the
 * new build, and the new build opens the portal afresh.
 */
export interface ZelqUpdateError {
  op: "update";
  status: "error";
  error: string;
}

/** Every record the program hands to `window.__zelq_vpn_event`; narrow on `op` and `status`. */
export type ZelqEvent = ZelqConnectOk | ZelqConnectError | ZelqDisconnectOk | ZelqDisconnectError | ZelqUpdateError;
/** The failure records: they are the ones with an `error` text. */
export type ZelqErrorEvent = Extract<ZelqEvent, { status: "error" }>;

/** The page's receiver for event records. */
export type ZelqEventReceiver = (event: ZelqEvent) => void;

/**
 * Connects the tunnel with `config`, the client's configuration text, stored
 * byte for byte. null (and an explicit `undefined`) counts as an empty text,
 * which fails with "empty config". Exactly one argument: none rejects the call.
 * Rejects with a string when the call is refused.
 */
export type ZelqConnectFunction = (config: string | null) => Promise<ZelqStarted>;
/** Disconnects the tunnel. Takes no argument: any argument rejects the call. */
export type ZelqDisconnectFunction = () => Promise<ZelqStarted>;
/**
 * Replaces the program with the build at `url` (http or https) and restarts
 * it. Only a failure sends an event. Rejects with a string when refused.
 */
export type ZelqUpdateFunction = (url: string) => Promise<ZelqStarted>;

declare global {
  /** Present inside the ZELQ program only. */
  var __zelq_vpn_connect: ZelqConnectFunction | undefined;
  /** Present inside the ZELQ program only. */
  var __zelq_vpn_disconnect: ZelqDisconnectFunction | undefined;
  /** Present inside the ZELQ program only. */
  var __zelq_update: ZelqUpdateFunction | undefined;
  /**
   * Defined by the page. The program calls it with each event record, in the
   * document that is current when the event arrives; without it, events are
   * dropped.
   */
  var __zelq_vpn_event: ZelqEventReceiver | undefined;
}
