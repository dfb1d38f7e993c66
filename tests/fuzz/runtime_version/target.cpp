// The runtime folder's version, as its name gives it: a name is a version
// exactly when it is four dot-separated runs of 1-9 ASCII digits; the
// version's numbers are those runs; written back in decimal it reads as the
// same version; and a folder path ending in the name (with or without a
// trailing separator) is usable exactly when the version is at least the
// minimum.
#include <string>

#include "fuzz.h"
#include "core/runtime_version.h"

namespace {

// The name split at dots, each run checked on its own.
std::optional<zelq::RuntimeVersion> byHand(std::string_view name) {
    zelq::RuntimeVersion v{};
    size_t i = 0;
    std::string dotted = "." + std::string(name);
    for (std::string_view part : fuzz::split(dotted)) {
        if (i == 4 || part.empty() || part.size() > 9) return std::nullopt;
        uint64_t n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + uint64_t(c - '0');
        }
        v[i++] = uint32_t(n);
    }
    if (i != 4) return std::nullopt;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view name = fuzz::text(data, size);
    auto v = zelq::parseRuntimeVersion(name);
    fuzz::check(v == byHand(name), "a version is exactly four runs of 1-9 digits, and its numbers are theirs", {name});
    if (v) {
        std::string written;
        for (uint32_t n : *v) written += (written.empty() ? "" : ".") + std::to_string(n);
        fuzz::check(zelq::parseRuntimeVersion(written) == v, "a version written back reads the same", {name, written});
    }
    // A separator in the name makes its last piece the folder's name.
    if (name.find_first_of("\\/") != std::string_view::npos) return 0;
    bool usable = v && *v >= zelq::minimumRuntime;
    for (std::string folder : {"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\" + std::string(name),
                               "C:\\runtime\\" + std::string(name) + "\\", std::string(name)})
        fuzz::check(zelq::usableRuntimeFolder(folder) == usable, "a folder is usable exactly when its version is",
                    {folder});
    return 0;
}
