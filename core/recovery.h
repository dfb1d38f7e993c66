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

}  // namespace zelq
