#include "core/handover.h"

#include "core/cmdline.h"

namespace zelq::handover {
namespace {

// COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED.
constexpr int32_t operationCanceled = 14;

}  // namespace

std::string channelName(uint32_t pid) { return "ZELQ.VPN-handover-" + std::to_string(pid); }

bool trustedOwner(std::string_view ownerSid) { return ownerSid == "S-1-5-32-544" || ownerSid == "S-1-5-18"; }

bool navigationSignals(bool success, int32_t webErrorStatus) { return !success && webErrorStatus != operationCanceled; }

std::string noPageText(uint64_t boundMs) {
    std::string span = boundMs % 1000 == 0 ? std::to_string(boundMs / 1000) + " s" : std::to_string(boundMs) + " ms";
    return "new build showed no page within " + span;
}

Decision decide(Seen seen, uint64_t atMs, uint64_t boundMs, std::optional<uint32_t> exitCode) {
    bool inTime = atMs < boundMs;
    switch (seen) {
    case Seen::signal:
        if (inTime) return {Verdict::keep, keptWord, {}};
        return {Verdict::rollBack, refusedWord, noPageText(boundMs)};
    case Seen::closed:
        if (inTime) return {Verdict::restore, {}, {}};
        return {Verdict::rollBack, {}, noPageText(boundMs)};
    case Seen::ended:
        return {Verdict::rollBack, {}, "new build did not start: " + exitStatusText(exitCode.value_or(0))};
    case Seen::nothing:
        break;
    }
    return {Verdict::rollBack, {}, noPageText(boundMs)};
}

}  // namespace zelq::handover
