#pragma once
// The bounds of an update's download. The program always downloads within
// downloadLimits; only the update's own code and its tests include this
// header, and only tests reach selfUpdateWithin to try smaller bounds.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "app/update/update.h"
#include "core/error.h"

namespace zelq {

struct DownloadLimits {
    // Decoded bytes: a gzip body may be far larger than what travels.
    std::uint64_t maxBytes;
    // From the request to the last byte of the body, redirects included.
    std::chrono::milliseconds deadline;
};

// Far above any program file, and far longer than any download of one.
inline constexpr DownloadLimits downloadLimits{256ull * 1024 * 1024, std::chrono::minutes(30)};

// selfUpdate within other bounds. Failures past them: "download too large:
// more than N bytes", "download timed out after T" (T as "30 min", "2 s" or
// "1500 ms").
[[nodiscard]] Result<void> selfUpdateWithin(std::string_view address, const UpdateOptions& options,
                                            const DownloadLimits& limits);

}  // namespace zelq
