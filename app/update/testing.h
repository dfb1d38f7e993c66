#pragma once
// The update's settings that only tests change: the program runs with the
// defaults. Only app/update/ and tests include this header.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/http.h"
#include "app/events/installed.h"
#include "core/error.h"
#include "zelq/build_settings.h"

namespace zelq {

// The bounds of an update's download. The program always downloads within
// downloadLimits; only tests try smaller bounds.
struct DownloadLimits {
    // Decoded bytes: a gzip body may be far larger than what travels.
    std::uint64_t maxBytes;
    // From the request to the last byte of the body, redirects included.
    std::chrono::milliseconds deadline;
};

// Far above any program file, and far longer than any download of one.
inline constexpr DownloadLimits downloadLimits{256ull * 1024 * 1024, std::chrono::minutes(30)};

struct UpdateOptions {
    // Subject common name the download must be signed by, and the keys it
    // may be signed with.
    std::string_view signer = updateSigner;
    std::span<const std::string_view> signerKeys = updateSignerKeys;
    // Runs once the running file has been moved aside, before the new one is
    // moved in; an error it returns counts as a failed move-in, and the
    // running file is moved back.
    std::function<Result<void>()> betweenRenames;
    // How long the download may go without a byte from the server.
    std::chrono::milliseconds stallLimit = http::defaultStallLimit;
    // Runs once the new file is at the program path, just before it is
    // started, while the file is still held against changes.
    std::function<void(const std::string& program)> beforeStart;
    // The download's bounds. Failures past them: "download too large: more
    // than N bytes", "download timed out after T" (T as "30 min", "2 s" or
    // "1500 ms").
    DownloadLimits limits = downloadLimits;
};

// Every later update runs with these; {} brings back the defaults. Safe from
// any thread.
inline void setUpdateOptions(UpdateOptions options) { installed<UpdateOptions>().set(std::move(options)); }
// The options in force.
inline UpdateOptions updateOptions() { return installed<UpdateOptions>().get(); }

}  // namespace zelq
