// Which folders the elevated program accepts: for any profile folder and
// configuration folder, the elements found below the profile folder rebuild
// the configuration folder and never climb or carry a separator; no path
// that names a network location is taken for a local one; a stored profile
// path expands to an absolute path with no variable left.
#include "fuzz.h"
#include "core/paths.h"
#include "core/profile.h"
#include "core/text.h"
#include "core/volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parts = fuzz::split(fuzz::text(data, size));
    if (parts.size() < 2) return 0;
    std::string_view root = parts[0], path = parts[1];

    if (auto below = zelq::elementsBelow(root, path)) {
        fuzz::check(!below->empty(), "something lies below the root", {root, path});
        std::string rebuilt = zelq::cleanPath(root);
        for (const std::string& e : *below) {
            fuzz::check(!e.empty() && e != "." && e != ".." && e.find_first_of("\\/") == std::string::npos,
                        "each element is one plain name", {root, path, e});
            rebuilt = zelq::joinPath({rebuilt, e});
        }
        fuzz::check(zelq::equalAsciiNoCase(rebuilt, zelq::cleanPath(path)), "the elements rebuild the path below the root",
                    {root, path, rebuilt});
    }

    for (std::string_view finalPath : {root, path}) {
        zelq::VolumeFacts facts{std::string(finalPath), std::string(parts.size() > 2 ? parts[2] : ""), false, false};
        auto reason = zelq::notLocalReason(facts);
        if (zelq::namesNetworkPath(finalPath))
            fuzz::check(reason.has_value(), "a network path is never local", {finalPath});
        if (!reason) {
            std::string_view p = finalPath;
            if (p.size() >= 4 && (p[2] == '?' || p[2] == '.')) p.remove_prefix(4);
            bool drive = p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
            bool volume = p.size() >= 7 && zelq::equalAsciiNoCase(p.substr(0, 7), "Volume{");
            fuzz::check(drive || volume, "only a drive or a volume is local", {finalPath});
        }
        facts.remoteDevice = true;
        fuzz::check(zelq::notLocalReason(facts).has_value(), "a remote device is never local", {finalPath});
    }

    if (auto expanded = zelq::expandProfilePath(root, "C:\\Windows")) {
        fuzz::check(expanded->find('%') == std::string::npos, "no variable is left", {root, *expanded});
        fuzz::check(zelq::isAbsolutePath(*expanded), "the profile path is absolute", {root, *expanded});
    }
    return 0;
}
