#include "core/volume.h"

#include <array>

#include "core/paths.h"

namespace zelq {
namespace {

constexpr std::string_view kNetworkVolume = "refused, it lies on a network volume";

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "X:\" at the start.
bool isDriveRoot(std::string_view p) { return p.size() >= 3 && isLetter(p[0]) && p[1] == ':' && isSeparator(p[2]); }

// "Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\" at the start.
bool isVolumeGuid(std::string_view p) {
    constexpr std::string_view kPrefix = "Volume{";
    constexpr size_t kGuid = 36;
    if (!startsWithNoCase(p, kPrefix) || p.size() < kPrefix.size() + kGuid + 2) return false;
    for (size_t i = 0; i < kGuid; ++i) {
        char c = p[kPrefix.size() + i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f');
        if (dash ? c != '-' : !hex) return false;
    }
    return p[kPrefix.size() + kGuid] == '}' && isSeparator(p[kPrefix.size() + kGuid + 1]);
}

// "\\?\" or "\\.\" followed by the rest; the rest, or nothing.
std::optional<std::string_view> afterDevicePrefix(std::string_view p) {
    if (p.size() >= 4 && isSeparator(p[0]) && isSeparator(p[1]) && (p[2] == '?' || p[2] == '.') && isSeparator(p[3]))
        return p.substr(4);
    return std::nullopt;
}

// The device names under which Windows reaches other machines' files: the
// multiple UNC provider and the redirectors behind it (SMB, WebDAV, the
// remote desktop's client drives).
constexpr std::array<std::string_view, 4> kNetworkDevices = {
    "\\Device\\Mup\\",
    "\\Device\\LanmanRedirector\\",
    "\\Device\\WebDavRedirector\\",
    "\\Device\\RdpDr\\",
};

}  // namespace

bool namesNetworkPath(std::string_view path) {
    if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1])) return false;
    if (auto rest = afterDevicePrefix(path)) return startsWithNoCase(*rest, "UNC") && (rest->size() == 3 || isSeparator((*rest)[3]));
    return !isSeparator(path[2]);  // "\\host\share"
}

std::optional<std::string> notLocalReason(const VolumeFacts& facts) {
    if (facts.remoteDevice || facts.networkDeviceType) return std::string(kNetworkVolume);
    for (std::string_view device : kNetworkDevices)
        if (startsWithNoCase(facts.devicePath, device)) return std::string(kNetworkVolume);
    if (namesNetworkPath(facts.finalPath)) return std::string(kNetworkVolume);
    std::string_view p = facts.finalPath;
    if (auto rest = afterDevicePrefix(p)) p = *rest;
    if (isDriveRoot(p) || isVolumeGuid(p)) return std::nullopt;
    return "refused, it lies on no local drive (" + facts.finalPath + ")";
}

}  // namespace zelq
