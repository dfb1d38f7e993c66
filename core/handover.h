#pragma once
// The hand-over from the running build to the new one that an update starts:
// the words on their channel, when the new build gives its signal, and what
// the old build makes of what it saw. The old build runs the verdict and the
// rollback and the new one gives the signal, so every later build must keep
// these words and rules (docs/architecture.md, "The hand-over").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelq::handover {

// New build to old: the signal, or the user closed the new window first.
inline constexpr std::string_view signalWord = "signal";
inline constexpr std::string_view closedWord = "closed";
// Old build to new: the answer to a signal.
inline constexpr std::string_view keptWord = "kept";
inline constexpr std::string_view refusedWord = "refused";

// The bound, from the new process's creation, within which its signal counts.
inline constexpr uint64_t defaultBoundMs = 60000;
// How long the old build waits for its browser to go before it starts the
// new build, and for the new build to close when asked before ending it.
inline constexpr uint64_t browserGoneBoundMs = 10000;
inline constexpr uint64_t closeBoundMs = 5000;

// The channel's name for the new process's id, inside the instance's own
// namespace: a start looks under its own id and nowhere else.
std::string channelName(uint32_t pid);

// Whether a channel's owner (a SID as text) may have made it: only the
// Administrators group or the system. An unelevated process cannot make an
// object with either owner.
bool trustedOwner(std::string_view ownerSid);

// A top-level navigation that completed counts as the signal when it failed
// for any reason but having been cancelled: a portal that cannot be reached
// (the network is down) must not roll back a build that works. A cancelled
// one was replaced by another, whose end is awaited instead. A navigation
// that succeeded is not the signal: the bridge's hello from its document is.
bool navigationSignals(bool success, int32_t webErrorStatus);

// What the old build saw first after starting the new one.
enum class Seen {
    signal,  // the signal came through the channel
    closed,  // the new build reported that the user closed its window
    ended,   // the new process ended without either
    nothing  // the bound passed
};

enum class Verdict {
    keep,      // answer kept; the old build ends with 0
    restore,   // the user's close: put the old file back, end with 0, no event
    rollBack   // ask the new build to close, end it, put the old file back, tell the page
};

struct Decision {
    Verdict verdict = Verdict::rollBack;
    // The answer on the channel for a signal (kept or refused); empty when
    // there was none to answer.
    std::string_view answer;
    // For a rollback, the page's error text once the old page is back.
    std::string error;
};

// The verdict on what was seen `atMs` after the new process's creation
// (exitCode: the new process's, when it ended). A signal or a close counts
// only within the bound; a signal past it is refused.
Decision decide(Seen seen, uint64_t atMs, uint64_t boundMs, std::optional<uint32_t> exitCode = std::nullopt);

// "new build showed no page within 60 s" for a bound of 60000 ms.
std::string noPageText(uint64_t boundMs);

// Prefix of the page's error when the old file cannot be put back.
inline constexpr std::string_view rollbackFailed = "rollback failed";

}  // namespace zelq::handover
