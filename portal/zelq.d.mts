// Types of zelq.mjs. Every rejection value is a plain string.
import type { ZelqConnectOk, ZelqDisconnectOk } from "./zelq.js";

export type * from "./zelq.js";

/** The rejection text when the program's functions are absent (an ordinary browser). */
export declare const notInZelq: "not inside the ZELQ program";

/** The rejection in a child frame: the program answers the top-level document only. */
export declare const notTopLevel: "not served in a child frame";

/**
 * The rejection of a call whose message would be over the program's limit of
 * 65536 bytes (the call as JSON, in UTF-8); the program would never answer it.
 */
export declare const tooLarge: "call too large: more than 65536 bytes";

/** True when the program's three page functions are present and this is the top-level document. */
export declare function isAvailable(): boolean;

/**
 * Connects the tunnel with `config` (null counts as an empty text). Resolves
 * with the "ok" record once the tunnel is up; rejects with the text of the
 * refusal or of the failure.
 */
export declare function connect(config: string | null): Promise<ZelqConnectOk>;

/** Disconnects the tunnel. Resolves with the "ok" record; rejects with a text. */
export declare function disconnect(): Promise<ZelqDisconnectOk>;

/**
 * Has the program replace itself with the build at `url`. Never resolves: on
 * success the program ends and its new build opens the portal afresh.
 * Rejects with the text of the refusal or of the failure.
 */
export declare function update(url: string): Promise<never>;
