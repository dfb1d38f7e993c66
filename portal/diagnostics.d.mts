// Types of diagnostics.mjs: a record of what the page saw of the program, for support.

/** The causes of "nothing happens" that the recorder names. */
export type ZelqDiagnosticsCause = "frame" | "tooLarge" | "reload" | "longInstall" | "noReceiver" | "unmatched" | "notInZelq";

/** Each cause's text, as the report shows it. */
export declare const causes: Readonly<Record<ZelqDiagnosticsCause, string>>;

/** The sessionStorage key of the record unless told otherwise: "zelq.diagnostics". */
export declare const defaultStorageKey: "zelq.diagnostics";

/** An address as the program shows it in its error texts: a password becomes "***". */
export declare function redactAddress(address: string): string;

/** One entry of the record. No entry holds a configuration or a password. */
export interface ZelqDiagnosticsEntry {
  /** When, in UTC (ISO 8601). */
  at: string;
  /** Which document of the tab recorded it: 1 for the first, one more after each reload. */
  document: number;
  kind: "page" | "call" | "answer" | "refused" | "event" | "cause" | "update";
  /** What happened, in words: a call with its arguments shown safely, an answer, an event. */
  text: string;
  /** The call's number in its document, where the entry is about one call. */
  call?: number | null;
  /** For a "cause" entry: which one. */
  cause?: ZelqDiagnosticsCause;
  /** For a "page" entry: the program's version from the start address. */
  version?: string | null;
}

/** Where the record is kept: sessionStorage, or anything with the same two methods. */
export interface ZelqDiagnosticsStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface ZelqDiagnosticsOptions {
  /** Entries kept, oldest dropped first (default 200). */
  limit?: number;
  /** Default: sessionStorage; null keeps the record in memory only. */
  storage?: ZelqDiagnosticsStorage | null;
  /** The storage key (default "zelq.diagnostics"; a child frame adds ".frame"). */
  key?: string;
  /** The start address (default `location.href`; in Node, the mock's `startAddress`). */
  address?: string;
  /** A connect pending this long counts as long (default 30000 ms). */
  longConnectMs?: number;
}

export interface ZelqDiagnostics {
  /** The entries kept, oldest first (copies). */
  readonly entries: ZelqDiagnosticsEntry[];
  /** The causes seen so far, in the order first seen. */
  readonly causes: ZelqDiagnosticsCause[];
  /** The program's version from the start address (`v=`), or null. */
  readonly version: string | null;
  /** The plain-text report: the page, the version, the causes seen, and every entry with its time. */
  report(): string;
  /** Forgets the record, here and in storage. */
  clear(): void;
  /** Stops recording; the stored record stays. */
  stop(): void;
}

/** Starts recording, once per document: a second call returns the same recorder. */
export declare function startDiagnostics(options?: ZelqDiagnosticsOptions): ZelqDiagnostics;
