#include "core/paths.h"

#include <array>
#include <vector>

#include "core/text.h"

namespace zelq {
namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// End of the next path element of p starting at i (the index of the next separator or p.size()).
size_t elementEnd(std::string_view p, size_t i) {
    while (i < p.size() && !isSeparator(p[i])) ++i;
    return i;
}

// Length of the volume prefix: "C:", "\\host\share", "\\?\C:", "\\.\PIPE",
// "\\?\UNC\host\share". Zero for a plain (relative or rooted) path.
size_t volumeLength(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
    if (p.size() < 3 || !isSeparator(p[0]) || !isSeparator(p[1]) || isSeparator(p[2])) return 0;
    // "\\?\" and "\\.\" device paths: the prefix plus the device (or UNC\host\share).
    if ((p[2] == '?' || p[2] == '.') && p.size() >= 4 && isSeparator(p[3])) {
        size_t end = elementEnd(p, 4);
        std::string_view first = p.substr(4, end - 4);
        bool unc = first.size() == 3 && (first[0] == 'U' || first[0] == 'u') && (first[1] == 'N' || first[1] == 'n') &&
                   (first[2] == 'C' || first[2] == 'c');
        if (unc && end < p.size()) {
            end = elementEnd(p, end + 1);                  // host
            if (end < p.size()) end = elementEnd(p, end + 1);  // share
        }
        return end;
    }
    // "\\host\share"
    size_t end = elementEnd(p, 2);
    if (end < p.size()) end = elementEnd(p, end + 1);
    return end;
}

}  // namespace

std::string cleanPath(std::string_view path) {
    if (path.empty()) return {};
    size_t volLen = volumeLength(path);
    std::string out(path.substr(0, volLen));
    for (char& c : out)
        if (c == '/') c = '\\';
    std::string_view rest = path.substr(volLen);
    bool unc = volLen > 2;
    bool rooted = !rest.empty() && isSeparator(rest[0]);

    std::vector<std::string_view> elems;
    size_t i = 0;
    while (i < rest.size()) {
        if (isSeparator(rest[i])) { ++i; continue; }
        size_t end = elementEnd(rest, i);
        std::string_view e = rest.substr(i, end - i);
        i = end;
        if (e == ".") continue;
        if (e == "..") {
            if (!elems.empty() && elems.back() != "..") elems.pop_back();
            else if (!rooted && !unc) elems.push_back(e);  // a relative path may climb; a root may not
            continue;
        }
        elems.push_back(e);
    }

    if (rooted) out += '\\';
    // "a\..\C:\x" must not come out as the drive path "C:\x": a relative
    // path whose first element now holds a colon keeps a leading ".\".
    if (volLen == 0 && !rooted && !elems.empty() && elems[0].find(':') != std::string_view::npos) out += ".\\";
    for (size_t k = 0; k < elems.size(); ++k) {
        if (k > 0) out += '\\';
        out += elems[k];
    }
    // Everything cancelled out in a relative path without a drive: the current folder.
    if (out.empty()) out.push_back('.');
    return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!joined.empty() && !isSeparator(joined.back())) joined += '\\';
        joined += part;
    }
    return cleanPath(joined);
}

std::optional<std::string> rewrittenElement(std::string_view element) {
    std::string shown = quotedForMessage(element);
    if (!element.empty() && (element.back() == '.' || element.back() == ' '))
        return shown + " ends in a dot or a space, which Windows drops";
    if (element.find(':') != std::string_view::npos) return shown + " holds a colon, which Windows reads as a stream or a drive";
    std::string_view base = element.substr(0, element.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    bool device = false;
    for (std::string_view d : kDevices) device = device || equalAsciiNoCase(base, d);
    if (base.size() >= 4 && (equalAsciiNoCase(base.substr(0, 3), "COM") || equalAsciiNoCase(base.substr(0, 3), "LPT"))) {
        std::string_view n = base.substr(3);
        // A digit, or superscript one, two or three (U+00B9, U+00B2, U+00B3) in UTF-8.
        device = device || (n.size() == 1 && isDigit(n[0])) || n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3";
    }
    if (device) return shown + " is a DOS device name to Windows";
    return std::nullopt;
}

}  // namespace zelq
