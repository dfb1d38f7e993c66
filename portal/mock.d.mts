// Types of mock.mjs: the program's page functions, played outside the program.
import type { ZelqEvent, ZelqOp } from "./zelq.js";

/** Where the mock's page lives when it has no address of its own (Node). */
export declare const defaultPortalAddress: "https://portal.example/?zelqapp=1";
/** The version the program reports in `v=` unless told otherwise. */
export declare const defaultVersion: "0.2.0";

/** What one accepted call's work ends in. */
export interface ZelqMockTiming {
  /** Milliseconds the work takes (default: the mock's `latencyMs`, 0 unless given). */
  delayMs?: number;
  /** The work also waits until this settles: a gate the test opens when it likes. */
  until?: PromiseLike<unknown>;
  /** Reported at once, before the call's "started", as a fast failure can be (when nothing runs ahead of it). */
  early?: boolean;
}
/** A connect or disconnect: "ok", or an error text from the guide's catalogue. */
export type ZelqMockTunnelOutcome = "ok" | (ZelqMockTiming & { error?: string });
/** An update: an error text, or a restart into the build of `restart` (its version; `true` keeps the version). */
export type ZelqMockUpdateOutcome =
  | (ZelqMockTiming & { error: string; restart?: undefined })
  | (ZelqMockTiming & { restart: string | true; error?: undefined });

export interface ZelqMockOptions {
  /** Where the functions go (default: globalThis). */
  window?: object;
  /** The program's portal address; calls are honoured from its origin only. Default: this page's address, in Node `defaultPortalAddress`. */
  portalAddress?: string;
  /** The calling document's origin; default: `location`'s, in Node the portal's. */
  documentOrigin?: string | null;
  /** The version in `v=` (default `defaultVersion`). */
  version?: string;
  /** Default time an operation takes, in milliseconds (0). */
  latencyMs?: number;
  /** Called with the new start address when an update restarts; default: `location.replace` in a browser, nothing in Node. */
  onRestart?: (address: string) => void;
}

/** One call of a page function as the mock saw it. */
export interface ZelqMockCall {
  op: ZelqOp;
  args: unknown[];
  /** "started", or the refusal; undefined until the call is answered. */
  answer: "started" | { rejected: string } | undefined;
}

export interface ZelqMock {
  /** The portal address; a call is honoured only from a document of its origin. */
  portalAddress: string;
  readonly portalOrigin: string;
  /** Set to play a document of another origin; null follows `location`. */
  documentOrigin: string | null;
  /** The version the program runs; a restart changes it. */
  readonly version: string;
  /** The address the program opened the page at, `v=` and `t=` included (the latest restart's). */
  readonly startAddress: string;
  /** Queues what the next accepted calls of `op` end in, one outcome per call. */
  script(op: "connect" | "disconnect", ...outcomes: ZelqMockTunnelOutcome[]): ZelqMock;
  script(op: "update", ...outcomes: ZelqMockUpdateOutcome[]): ZelqMock;
  readonly calls: readonly ZelqMockCall[];
  /** Every event record delivered to the page, in order. */
  readonly events: readonly ZelqEvent[];
  /** The start address of each restart. */
  readonly restarts: readonly string[];
  /** What the page's receiver threw. */
  readonly receiverErrors: readonly unknown[];
  /** Resolves once every answer and event due so far has been delivered. */
  idle(): Promise<void>;
  /** Takes the functions away and drops all pending work. */
  uninstall(): void;
}

/** Puts the three page functions on the window (default: globalThis) and returns their driver. */
export declare function installMock(options?: ZelqMockOptions): ZelqMock;
