#pragma once
// When the browser is worth another try: at start-up, while a previous
// instance on the same profile folder may still be ending, and later, when
// one of the browser's processes fails.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace zelq {

// HRESULT_FROM_WIN32(ERROR_BUSY): the profile folder is still held, typically
// by the browser processes of a program instance that is ending.
inline constexpr uint32_t browserBusy = 0x800700AA;
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE): the profile folder has a live
// browser started with other options (another build's, while it ends).
inline constexpr uint32_t browserOtherOptions = 0x8007139F;
// HRESULT_FROM_WIN32(ERROR_TIMEOUT): a creation step did not complete in time.
inline constexpr uint32_t browserTimeout = 0x800705B4;

// A try at creating the environment and its controller that has not
// completed after this long is given up.
inline constexpr uint64_t startTryLimitMs = 3000;
// Tries go on for about this long in all.
inline constexpr uint64_t startBudgetMs = 10000;

// After `failedTries` tries (1, 2, ...) that began `elapsedMs` ago, the last
// one failing with `code`: the pause before the next try, or nullopt to give
// up. Only a busy profile, a profile whose browser has other options (both
// pass once the other build's browser has ended) and a try that timed out
// are tried again; every other failure (a parent window that went away, no
// runtime) would fail the same way again.
std::optional<uint64_t> startRetryDelay(uint32_t code, int failedTries, uint64_t elapsedMs);

// How long the next try may take when `elapsedMs` of the budget are gone.
uint64_t startTryLimit(uint64_t elapsedMs);

// Recoveries of one kind (reloading a failed page renderer, restarting the
// browser) allowed in a sliding window.
inline constexpr size_t recoveryLimit = 3;
inline constexpr uint64_t recoveryWindowMs = 60000;

struct Recoveries {
    std::deque<uint64_t> at;  // times of the recoveries within the window
};

// Whether one more recovery may start at `nowMs` (a monotonic clock); counts
// it when it may.
bool allowRecovery(Recoveries& recoveries, uint64_t nowMs);

// A page renderer that stops answering (a script that loops, a synchronous
// request that never returns, a busy machine) is reported "unresponsive"
// again every few seconds for as long as it lasts. One hang is one incident:
// it begins with the first report and ends when the document is heard from
// again (a script's completion, a web message). While it lasts the page is
// left alone, since a document that is merely slow comes back by itself with
// what the user had typed, and one that loops from its load would only loop
// again after a reload; only a hang longer than this is reloaded, and again
// each time this much more has passed. Longer than the recovery window, so
// that one hang's reloads alone never reach the limit of recoveries.
inline constexpr uint64_t hangReloadMs = 90000;

struct Hang {
    std::optional<uint64_t> since;  // when the current hang began
    uint64_t lastReload = 0;        // its last reload, or its start
};

enum class HangStep {
    began,   // a new incident: count it
    wait,    // the same hang goes on
    reload,  // the same hang, long enough to reload the page
};

// What one "unresponsive" report at `nowMs` means; `reloadAfterMs` is
// hangReloadMs but where a test sets another bound.
HangStep onUnresponsive(Hang& hang, uint64_t nowMs, uint64_t reloadAfterMs = hangReloadMs);

// The document was heard from: the hang, if any, is over.
inline void onAnswer(Hang& hang) { hang = {}; }

}  // namespace zelq
