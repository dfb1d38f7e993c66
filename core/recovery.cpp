#include "core/recovery.h"

#include <algorithm>

namespace zelq {

std::optional<uint64_t> startRetryDelay(uint32_t code, int failedTries, uint64_t elapsedMs) {
    if (code != browserBusy && code != browserOtherOptions && code != browserTimeout) return std::nullopt;
    // 200 ms, then doubling up to 1.6 s: a busy folder is usually free
    // within a second or two of the previous instance's end.
    uint64_t delay = 200ull << std::clamp(failedTries - 1, 0, 3);
    if (elapsedMs + delay >= startBudgetMs) return std::nullopt;
    return delay;
}

uint64_t startTryLimit(uint64_t elapsedMs) {
    uint64_t left = elapsedMs < startBudgetMs ? startBudgetMs - elapsedMs : 0;
    return std::clamp<uint64_t>(left, 1000, startTryLimitMs);
}

bool allowRecovery(Recoveries& recoveries, uint64_t nowMs) {
    while (!recoveries.at.empty() && nowMs - recoveries.at.front() >= recoveryWindowMs) recoveries.at.pop_front();
    if (recoveries.at.size() >= recoveryLimit) return false;
    recoveries.at.push_back(nowMs);
    return true;
}

HangStep onUnresponsive(Hang& hang, uint64_t nowMs, uint64_t reloadAfterMs) {
    if (!hang.since) {
        hang.since = nowMs;
        hang.lastReload = nowMs;
        return HangStep::began;
    }
    if (nowMs - hang.lastReload < reloadAfterMs) return HangStep::wait;
    hang.lastReload = nowMs;
    return HangStep::reload;
}

}  // namespace zelq
