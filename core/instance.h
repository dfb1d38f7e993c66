#pragma once
// What a start makes of the objects that name the running program in its
// session (platform/win32/instance.h finds them): run, show the running
// window, or wait for a hand-over's verdict first. The names are kept in the
// session's own namespace, so they are one per session by construction and
// no process's lifetime but their holders' matters; anyone in the session
// may create such a name, so a name counts only when its owner is
// Administrators or the system (handover::trustedOwner), which an unelevated
// process cannot make.
#include <cstdint>
#include <string>
#include <string_view>

namespace zelq::instance {

// The objects' names in the session's namespace.
inline constexpr std::wstring_view instanceName = L"Local\\ZELQ.VPN-instance";
// Held by a running build from its swap until its verdict and any rollback
// are done; abandoned when that build ends.
inline constexpr std::wstring_view handOverName = L"Local\\ZELQ.VPN-handover";

// What the instance name told this start.
enum class Name {
    taken,     // this process holds it now (made, free or abandoned)
    held,      // another process of a trusted owner holds it
    squatted,  // made by an owner that is neither Administrators nor the system
    failed     // could not be made or opened (access denied, ...)
};

// What the hand-over name told.
enum class HandOver {
    none,      // there is none, or nobody holds it
    running,   // a trusted build holds it: a hand-over is under way
    squatted   // made by an untrusted owner: not a hand-over
};

enum class Step {
    run,           // start normally, holding the name
    runUnnamed,    // start normally without the name (it is not ours)
    showRunning,   // bring the running window to the front and end with 0
    awaitVerdict   // wait for the hand-over's verdict, then look again
};

[[nodiscard]] Step decide(Name name, HandOver handOver);

// After the verdict (or the wait's bound): a survivor's window is brought
// to the front; with none, the start goes on as the only instance.
[[nodiscard]] Step afterVerdict(bool survivorShown);

// How long a start waits for a hand-over's verdict: the old build's wait for
// its browser to go, the new build's bound, and the end of a failed one.
[[nodiscard]] uint64_t verdictWaitMs(uint64_t boundMs);

// The machine-wide lock that swaps, rollbacks and the deletion of ".old"
// take, named after the program file (its full path, upper-cased by the
// caller, as Windows compares paths): "Global\ZELQ.VPN-swap-" and 16 hex
// digits of its FNV-1a hash.
[[nodiscard]] std::wstring swapLockName(std::wstring_view upperCasedPath);

}  // namespace zelq::instance
