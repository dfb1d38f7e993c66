// How a portal page uses the kit's types; `tsc -p .` must accept it. Each
// expected error below marks a misuse the types must refuse.
import * as zelq from "../../../portal/zelq.mjs";
import type { ZelqEvent, ZelqStarted } from "../../../portal/zelq.js";

// The receiver gets the records, narrowed by op and status.
window.__zelq_vpn_event = (event) => {
  if (event.status === "error") {
    const text: string = event.error;
    void text;
  } else {
    // @ts-expect-error an "ok" record has no error text
    void event.error;
    // @ts-expect-error there is no "ok" record for an update
    if (event.op === "update") void event;
  }
};

// The program's functions may be absent (an ordinary browser).
// @ts-expect-error possibly undefined
void window.__zelq_vpn_connect("conf");
const started: Promise<ZelqStarted> | undefined = window.__zelq_vpn_connect?.("conf");
void started;
void __zelq_vpn_disconnect?.();
void window.__zelq_update?.("https://portal.example/zelq.exe");
void window.__zelq_vpn_connect?.(null);
// @ts-expect-error a configuration is text
void window.__zelq_vpn_connect?.(5);
// @ts-expect-error disconnect takes no argument
void window.__zelq_vpn_disconnect?.("x");
// @ts-expect-error update needs an address
void window.__zelq_update?.();

async function portal(): Promise<void> {
  if (!zelq.isAvailable()) return;
  const up = await zelq.connect("[Interface]\n");
  const op: "connect" = up.op;
  const down = await zelq.disconnect();
  const status: "ok" = down.status;
  void op, status;
  try {
    await zelq.update("https://portal.example/zelq.exe");
  } catch (why) {
    // Rejections are plain strings; the not-in-program one is exported.
    if (why === zelq.notInZelq) return;
  }
  // @ts-expect-error connect needs its configuration
  void zelq.connect();
}
void portal;

// An update's promise never resolves: success ends the program.
type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
const updateNeverResolves: Equal<ReturnType<typeof zelq.update>, Promise<never>> = true;
void updateNeverResolves;

const records: ZelqEvent[] = [
  { op: "connect", status: "ok" },
  { op: "disconnect", status: "error", error: "exit status 1 " },
  { op: "update", status: "error", error: "download status 404" },
  // @ts-expect-error an error record carries its text
  { op: "connect", status: "error" },
  // @ts-expect-error no such op
  { op: "install", status: "ok" },
];
void records;

// The mock's scripts are typed by operation.
import { installMock } from "../../../portal/mock.mjs";
const mock = installMock({ portalAddress: "https://portal.example/?zelqapp=1" });
mock.script("connect", "ok", { error: "empty config", delayMs: 10 }, { error: "start task: x", early: true });
mock.script("update", { restart: "0.3.0" }, { error: "download status 404", until: Promise.resolve() });
// @ts-expect-error an update has no "ok" outcome
mock.script("update", "ok");
// @ts-expect-error only an update restarts
mock.script("disconnect", { restart: "0.3.0" });
// @ts-expect-error an update fails or restarts, not both
mock.script("update", { error: "x", restart: true });
const seen: readonly ZelqEvent[] = mock.events;
void seen;
void mock.idle().then(() => mock.uninstall());

// The diagnostics recorder: its report is a text, its causes a closed set.
import { startDiagnostics, causes, redactAddress } from "../../../portal/diagnostics.mjs";
import type { ZelqDiagnosticsCause, ZelqDiagnosticsEntry } from "../../../portal/diagnostics.mjs";
const diagnostics = startDiagnostics({ limit: 50, storage: null, address: mock.startAddress, longConnectMs: 60000 });
const text: string = diagnostics.report();
const found: ZelqDiagnosticsCause[] = diagnostics.causes;
const first: ZelqDiagnosticsEntry | undefined = diagnostics.entries[0];
const version: string | null = diagnostics.version;
const shownAddress: string = redactAddress("https://u:p@portal.example/zelq.exe");
const why: string = causes.reload;
void [text, found, first, version, shownAddress, why];
// @ts-expect-error no such cause
const unknown: ZelqDiagnosticsCause = "timeout";
void unknown;
// @ts-expect-error the storage has getItem and setItem
startDiagnostics({ storage: {} });
