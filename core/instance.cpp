#include "core/instance.h"

#include "core/handover.h"

namespace zelq::instance {

Step decide(Name name, HandOver handOver) {
    switch (name) {
        case Name::taken: return Step::run;
        case Name::squatted:
        case Name::failed: return Step::runUnnamed;
        case Name::held: break;
    }
    return handOver == HandOver::running ? Step::awaitVerdict : Step::showRunning;
}

Step afterVerdict(bool survivorShown) { return survivorShown ? Step::showRunning : Step::run; }

uint64_t verdictWaitMs(uint64_t boundMs) {
    return handover::browserGoneBoundMs + boundMs + handover::closeBoundMs + 5000;
}

std::wstring swapLockName(std::wstring_view upperCasedPath) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (wchar_t c : upperCasedPath) {
        for (int i = 0; i < 2; ++i) {
            h ^= uint8_t(uint16_t(c) >> (8 * i));
            h *= 0x100000001b3ull;
        }
    }
    wchar_t hex[17];
    for (int i = 0; i < 16; ++i) hex[i] = L"0123456789abcdef"[(h >> (60 - 4 * i)) & 0xf];
    hex[16] = 0;
    return std::wstring(L"Global\\ZELQ.VPN-swap-") + hex;
}

}  // namespace zelq::instance
