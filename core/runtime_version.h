#pragma once
// Runtime versions as the runtime's install folder names them: four
// dot-separated decimal numbers ("120.0.2210.91"). Which installed runtime is
// new enough is decided from the folder's name alone.
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/paths.h"

namespace zelq {

using RuntimeVersion = std::array<uint32_t, 4>;

// The oldest runtime that has every interface we use.
inline constexpr RuntimeVersion minimumRuntime = {86, 0, 616, 0};

// Exactly four numbers, each 1-9 digits; anything else is not a version (a
// folder named "Application" or "1.2.3" must not be taken for one).
inline std::optional<RuntimeVersion> parseRuntimeVersion(std::string_view text) {
    RuntimeVersion v{};
    for (size_t i = 0; i < v.size(); ++i) {
        size_t end = text.find('.');
        std::string_view part = text.substr(0, end);
        if (part.empty() || part.size() > 9) return std::nullopt;
        for (char c : part)
            if (c < '0' || c > '9') return std::nullopt;
        std::from_chars(part.data(), part.data() + part.size(), v[i]);
        if (i + 1 < v.size()) {
            if (end == std::string_view::npos) return std::nullopt;
            text.remove_prefix(end + 1);
        } else if (end != std::string_view::npos) {
            return std::nullopt;
        }
    }
    return v;
}

// The last component of an install folder path ("C:\...\120.0.2210.91\").
inline std::string_view lastPathComponent(std::string_view path) {
    path = trimTrailingSeparators(path);
    size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Whether the folder names a runtime new enough for us.
inline bool usableRuntimeFolder(std::string_view folder) {
    auto v = parseRuntimeVersion(lastPathComponent(folder));
    return v && *v >= minimumRuntime;
}

}  // namespace zelq
