#pragma once
// What a downloaded update must be, read from the file itself: a 64-bit
// windowed Windows program that carries exactly one build-information block
// (cmake/build_info.cpp.in), of the running build's profile and of a higher
// version. scripts/lib/zelq_settings.py reads the same block with the same
// rules, for the operator's tools.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace zelq {

// Three numbers, each "0" or a number without leading zeros up to 65535 (an
// application manifest's version numbers are 16-bit).
struct BuildVersion {
    std::array<std::uint16_t, 3> parts{};
    // Number by number, the first that differs decides.
    std::strong_ordering operator<=>(const BuildVersion& other) const {
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (parts[i] != other.parts[i]) return parts[i] <=> other.parts[i];
        return std::strong_ordering::equal;
    }
    bool operator==(const BuildVersion&) const = default;
};
std::optional<BuildVersion> parseBuildVersion(std::string_view text);

// The block's marker lines ("\nZELQ-BUILD-INFO-BEGIN\n" and
// "ZELQ-BUILD-INFO-END\n"), put together when asked for, so that the
// program's own code holds no copy of them: a build carries its block once.
std::string buildInfoBegin();
std::string buildInfoEnd();

// The PE headers: a PE32+ image for x64 (machine 0x8664), marked executable
// and not a DLL, for the windowed subsystem. The error is the reason in a
// few words ("a DLL, not a program").
[[nodiscard]] Result<void> checkProgramImage(std::string_view image);

// The fields of the one block, in order. Refused: no block, more than one, a
// block without its end within 4 KiB, or one without a profile and a version.
using BuildFields = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] Result<BuildFields> readBuildInfo(std::string_view image);
std::optional<std::string_view> buildField(const BuildFields& fields, std::string_view name);

// Every check of a downloaded file against the running build (its profile,
// "release" or "development", and its version). The error is the text the
// page receives: "download failed verification: not a ZELQ program",
// "update refused: version 0.2.0 is not newer than 0.2.0", and so on.
[[nodiscard]] Result<void> checkUpdateFile(std::string_view image, std::string_view profile,
                                           std::string_view version);

// A certificate's SubjectPublicKeyInfo as its DER stands in the certificate
// (tag and length included): what a signer key pin is the SHA-256 of.
[[nodiscard]] Result<std::string_view> subjectPublicKeyInfo(std::string_view certificate);

}  // namespace zelq
