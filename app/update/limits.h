#pragma once
// The bounds of an update's download. The program always downloads within
// downloadLimits; only the update's own code and its tests include this
// header, and only tests try smaller bounds (app/update/testing.h).
#include <chrono>
#include <cstdint>

namespace zelq {

struct DownloadLimits {
    // Decoded bytes: a gzip body may be far larger than what travels.
    std::uint64_t maxBytes;
    // From the request to the last byte of the body, redirects included.
    std::chrono::milliseconds deadline;
};

// Far above any program file, and far longer than any download of one.
inline constexpr DownloadLimits downloadLimits{256ull * 1024 * 1024, std::chrono::minutes(30)};

}  // namespace zelq
