// Path texts cleaned and joined as text.
// - Any text: cleaning twice changes nothing; the result holds no '/'; a
//   path that was relative stays relative (no drive, no root appears), and
//   one with a drive root or a root of its own never shows ".." (it cannot
//   climb above its root; shares and device paths are the joins' part).
// - "|part|part|...": joined onto each of a few folders of each kind, the
//   result stays on that folder's volume, under its root.
// - "|root|path": when the elements of path below root are accepted (none
//   that Windows rewrites), no element of the path changes under Win32 path
//   normalisation (modelled below), so the path names the same file read by
//   native names or "\\?\" as read through Win32.
#include <array>

#include "fuzz.h"
#include "core/paths.h"
#include "core/profile.h"
#include "core/text.h"

namespace {

using zelq::cleanPath;
using zelq::isAbsolutePath;
using zelq::isSeparator;
using zelq::joinPath;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A drive ("C:") or a path that starts with a separator: what a relative path
// must never turn into.
bool hasVolumeOrRoot(std::string_view p) {
    return (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') || (!p.empty() && isSeparator(p[0]));
}

std::vector<std::string_view> elements(std::string_view p) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i <= p.size()) {
        size_t end = p.find('\\', i);
        if (end == std::string_view::npos) end = p.size();
        out.push_back(p.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

void checkClean(std::string_view input) {
    std::string once = cleanPath(input);
    fuzz::check(cleanPath(once) == once, "cleaning twice changes nothing", {input, once, cleanPath(once)});
    fuzz::check(once.empty() == input.empty(), "only the empty path cleans to the empty text", {input, once});
    fuzz::check(once.find('/') == std::string::npos, "a clean path holds no forward slash", {input, once});
    if (!hasVolumeOrRoot(input))
        fuzz::check(!hasVolumeOrRoot(once) && !isAbsolutePath(once), "a relative path stays relative", {input, once});
    bool driveRoot = input.size() >= 3 && isLetter(input[0]) && input[1] == ':' && isSeparator(input[2]);
    bool rooted = !input.empty() && isSeparator(input[0]) && !(input.size() >= 2 && isSeparator(input[1]));
    if (driveRoot || rooted) {
        for (std::string_view e : elements(once))
            fuzz::check(e != "..", "a path with a root never climbs above it", {input, once});
    }
}

struct Base {
    const char* folder;
    const char* root;  // what every join onto folder starts with
};
constexpr std::array bases = {
    Base{"C:\\Users\\u\\AppData\\Local", "C:\\"},
    Base{"c:/Program Files/", "c:\\"},
    Base{"\\\\server\\share\\dir", "\\\\server\\share\\"},
    Base{"//server/share", "\\\\server\\share"},
    Base{"\\\\?\\C:\\dir\\sub", "\\\\?\\C:\\"},
    Base{"\\\\?\\UNC\\host\\share\\x", "\\\\?\\UNC\\host\\share\\"},
};

// Win32 path normalisation of one element, as Microsoft describes it (Jeremy
// Kuhne, "Path Normalization"; "Naming Files, Paths, and Namespaces"): a
// final element loses its trailing dots and spaces, another one a trailing
// dot; a legacy device name (any element, to be safe) turns the path into
// the device; a colon past the drive names a stream. nullopt: the element
// no longer names a file of that name.
std::optional<std::string> win32Element(std::string_view e, bool last) {
    std::string out(e);
    if (last) {
        while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    } else if (out.size() > 1 && out.back() == '.' && out != "..") {
        out.pop_back();
    }
    if (out.find(':') != std::string::npos) return std::nullopt;
    std::string stem = out.substr(0, out.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (zelq::equalAsciiNoCase(stem, device)) return std::nullopt;
    if (stem.size() >= 4 && (zelq::equalAsciiNoCase(stem.substr(0, 3), "COM") || zelq::equalAsciiNoCase(stem.substr(0, 3), "LPT"))) {
        std::string_view n = std::string_view(stem).substr(3);
        if ((n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3")
            return std::nullopt;
    }
    return out;
}

void checkAcceptedElements(std::string_view root, std::string_view path) {
    auto below = zelq::elementsBelow(root, path);
    if (!below) return;
    for (const std::string& e : *below)
        if (zelq::rewrittenElement(e)) return;
    for (size_t i = 0; i < below->size(); ++i) {
        const std::string& e = (*below)[i];
        auto read = win32Element(e, i + 1 == below->size());
        fuzz::check(read && *read == e, "no element of an accepted path changes under Win32 normalisation", {root, path, e});
        // The same element, followed by others or by the file's name.
        auto inside = win32Element(e, false);
        fuzz::check(inside && *inside == e, "an accepted element stays itself wherever it stands", {root, path, e});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::text(data, size);
    checkClean(input);

    auto parts = fuzz::split(input);
    if (parts.size() >= 2) checkAcceptedElements(parts[0], parts[1]);
    if (parts.empty() || parts.size() > 8) return 0;
    for (std::string_view p : parts) checkClean(p);
    for (const Base& base : bases) {
        std::string joined;
        switch (parts.size()) {
        case 1: joined = joinPath({base.folder, parts[0]}); break;
        case 2: joined = joinPath({base.folder, parts[0], parts[1]}); break;
        default: joined = joinPath({base.folder, parts[0], parts[1], parts[2]}); break;
        }
        fuzz::check(joined.starts_with(base.root) || joined + "\\" == base.root,
                    "a join stays on its first part's volume, under its root", {base.folder, input, joined});
        for (std::string_view e : elements(joined))
            fuzz::check(e != "..", "a join never climbs above its first part's root", {base.folder, input, joined});
        fuzz::check(cleanPath(joined) == joined, "a join is clean", {base.folder, input, joined});
    }
    return 0;
}
