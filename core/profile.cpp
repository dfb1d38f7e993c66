#include "core/profile.h"

#include "core/paths.h"
#include "core/text.h"

namespace zelq {

std::optional<std::string> expandProfilePath(std::string_view stored, std::string_view systemRoot) {
    std::string out;
    for (size_t i = 0; i < stored.size();) {
        if (stored[i] != '%') {
            out += stored[i++];
            continue;
        }
        size_t end = stored.find('%', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view name = stored.substr(i + 1, end - i - 1);
        if (equalAsciiNoCase(name, "SystemRoot")) out += systemRoot;
        else if (equalAsciiNoCase(name, "SystemDrive") && systemRoot.size() >= 2 && systemRoot[1] == ':') out += systemRoot.substr(0, 2);
        else return std::nullopt;
        i = end + 1;
    }
    // Judged once cleaned: three separators in a row clean to a rooted path.
    std::string cleaned = cleanPath(out);
    if (!isAbsolutePath(cleaned)) return std::nullopt;
    return cleaned;
}

std::optional<std::vector<std::string>> elementsBelow(std::string_view root, std::string_view path) {
    std::string r = cleanPath(root), p = cleanPath(path);
    // Only folders on a drive: a profile folder is on one, and a share or a
    // device path names nothing the elevated program writes below.
    auto onDrive = [](std::string_view x) { return x.size() >= 3 && x[1] == ':' && isSeparator(x[2]); };
    if (!onDrive(r) || !onDrive(p)) return std::nullopt;
    if (!isSeparator(r.back())) r += '\\';
    if (p.size() <= r.size() || !equalAsciiNoCase(std::string_view(p).substr(0, r.size()), r)) return std::nullopt;
    std::vector<std::string> elements;
    std::string_view rest = std::string_view(p).substr(r.size());
    while (!rest.empty()) {
        size_t cut = rest.find('\\');
        elements.emplace_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    // ".." cannot remain in a cleaned absolute path; a leftover one means text
    // the cleaning could not place.
    for (const std::string& e : elements)
        if (e.empty() || e == "..") return std::nullopt;
    return elements;
}

Result<std::vector<std::string>> roamingBelowProfile(std::string_view profile, std::string_view known) {
    if (known.empty()) return std::vector<std::string>{"AppData", "Roaming"};
    auto below = elementsBelow(profile, known);
    if (!below)
        return fail("the roaming folder " + std::string(known) + " lies outside the user's profile folder " +
                    std::string(profile) + ", and an elevated program keeps its browser profile only below that");
    return *below;
}

}  // namespace zelq
