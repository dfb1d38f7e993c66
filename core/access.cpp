#include "core/access.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

namespace zelq {
namespace {

// Access rights as a folder and its files read them.
constexpr uint32_t addFile = 0x2;          // a file: write its data
constexpr uint32_t addSubfolder = 0x4;     // a file: append to its data
constexpr uint32_t deleteChild = 0x40;     // rename or remove any entry of the folder
constexpr uint32_t deleteSelf = 0x10000;   // rename or remove the object itself
constexpr uint32_t writeDac = 0x40000;     // change the access list
constexpr uint32_t writeOwner = 0x80000;   // take ownership
constexpr uint32_t genericAll = 0x10000000;
constexpr uint32_t genericWrite = 0x40000000;

constexpr uint32_t changesContents =
    addFile | addSubfolder | deleteChild | deleteSelf | writeDac | writeOwner | genericAll | genericWrite;
constexpr uint32_t changesPath = deleteChild | deleteSelf | writeDac | writeOwner | genericAll;

// The two-letter rights of the SDDL text.
constexpr std::array<std::pair<std::string_view, uint32_t>, 27> rightNames = {{
    {"GA", genericAll}, {"GR", 0x80000000}, {"GW", genericWrite}, {"GX", 0x20000000},
    {"RC", 0x20000}, {"SD", deleteSelf}, {"WD", writeDac}, {"WO", writeOwner},
    {"RP", 0x10}, {"WP", 0x20}, {"CC", 0x1}, {"DC", 0x2}, {"LC", 0x4}, {"SW", 0x8},
    {"LO", 0x80}, {"DT", 0x40}, {"CR", 0x100},
    {"FA", 0x1f01ff}, {"FR", 0x120089}, {"FW", 0x120116}, {"FX", 0x1200a0},
    {"KA", 0xf003f}, {"KR", 0x20019}, {"KW", 0x20006}, {"KX", 0x20019},
    {"NR", 0x1}, {"NW", 0x2},
}};

// The accounts that may change code the program runs: SYSTEM,
// Administrators, TrustedInstaller. CREATOR OWNER and CREATOR GROUP name
// nobody on the object itself: on a new child they stand for its creator,
// who first needs a right to create, which is judged on its own.
bool trusted(std::string_view sid) {
    static constexpr std::array<std::string_view, 9> names = {
        "SY", "S-1-5-18", "BA", "S-1-5-32-544",
        "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
        "CO", "S-1-3-0", "CG", "S-1-3-1",
    };
    for (std::string_view n : names)
        if (sid == n) return true;
    return false;
}

// OWNER RIGHTS: an entry for it stands for the owner, and its presence takes
// away the owner's implicit right to read and rewrite the access list.
bool ownerRights(std::string_view sid) { return sid == "OW" || sid == "S-1-3-4"; }

struct Ace {
    std::string_view type, sid;
    uint32_t rights = 0;
    bool inheritOnly = false, inheritable = false;
};

std::optional<uint32_t> parseRights(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        std::string_view digits = text.substr(2);
        uint32_t v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return v;
    }
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        uint32_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return v;
    }
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        std::string_view pair = text.substr(i, 2);
        bool known = false;
        for (const auto& [name, mask] : rightNames)
            if (pair == name) {
                v |= mask;
                known = true;
            }
        if (!known) return std::nullopt;
    }
    return v;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        size_t cut = text.find(sep);
        parts.push_back(text.substr(0, cut));
        if (cut == std::string_view::npos) return parts;
        text.remove_prefix(cut + 1);
    }
}

struct Parts {
    std::string_view owner;
    std::optional<std::string_view> dacl;  // flags and entries after "D:"
};

// "O:", "G:", "D:" and "S:" in any order. A SID is "S-" and numbers, or two
// letters; a list runs until the next part's letter and colon outside an
// entry's parentheses (list flags hold no colon).
std::optional<Parts> splitParts(std::string_view sddl) {
    Parts p;
    size_t i = 0;
    while (i < sddl.size()) {
        if (i + 1 >= sddl.size() || sddl[i + 1] != ':') return std::nullopt;
        char tag = sddl[i];
        size_t start = i + 2, j = start;
        if (tag == 'O' || tag == 'G') {
            if (sddl.substr(start).starts_with("S-")) {
                j = start + 2;
                while (j < sddl.size() && ((sddl[j] >= '0' && sddl[j] <= '9') || sddl[j] == '-')) ++j;
            } else {
                j = start + 2;
            }
            if (j > sddl.size()) return std::nullopt;
            if (tag == 'O') p.owner = sddl.substr(start, j - start);
            i = j;
            continue;
        }
        if (tag != 'D' && tag != 'S') return std::nullopt;
        int depth = 0;
        for (; j < sddl.size(); ++j) {
            char c = sddl[j];
            if (c == '(') ++depth;
            else if (c == ')') {
                if (--depth < 0) return std::nullopt;
            } else if (depth == 0 && j + 1 < sddl.size() && sddl[j + 1] == ':')
                break;
        }
        if (depth != 0) return std::nullopt;
        if (tag == 'D') p.dacl = sddl.substr(start, j - start);
        i = j;
    }
    return p;
}

}  // namespace

std::optional<std::string> othersCanWrite(std::string_view sddl, FolderRole role) {
    auto parts = splitParts(sddl);
    if (!parts) return "its security descriptor cannot be read";
    if (parts->owner.empty()) return "its security descriptor names no owner";
    const bool ownerTrusted = trusted(parts->owner);
    const std::string untrustedOwner = "its owner " + std::string(parts->owner) + " may change its access list";
    if (!parts->dacl) return ownerTrusted ? "it has no access list: everyone may change it" : untrustedOwner;

    std::string_view dacl = *parts->dacl;
    size_t open = dacl.find('(');
    std::string_view flags = dacl.substr(0, open);
    if (flags.find("NO_ACCESS_CONTROL") != std::string_view::npos)
        return "it has no access list: everyone may change it";
    dacl.remove_prefix(open == std::string_view::npos ? dacl.size() : open);

    std::vector<Ace> aces;
    while (!dacl.empty()) {
        if (dacl.front() != '(') return "its access list cannot be read";
        // An entry may end in a resource attribute with parentheses of its own.
        size_t close = 0;
        int depth = 0;
        for (; close < dacl.size(); ++close) {
            if (dacl[close] == '(') ++depth;
            else if (dacl[close] == ')' && --depth == 0) break;
        }
        if (close == dacl.size()) return "its access list cannot be read";
        std::vector<std::string_view> fields = split(dacl.substr(1, close - 1), ';');
        dacl.remove_prefix(close + 1);
        if (fields.size() < 6) return "its access list cannot be read";
        Ace ace{fields[0], fields[5]};
        auto rights = parseRights(fields[2]);
        if (!rights || fields[1].size() % 2 != 0) return "its access list cannot be read";
        ace.rights = *rights;
        for (size_t k = 0; k < fields[1].size(); k += 2) {
            std::string_view f = fields[1].substr(k, 2);
            if (f == "IO") ace.inheritOnly = true;
            if (f == "OI" || f == "CI") ace.inheritable = true;
        }
        aces.push_back(ace);
    }

    // The owner may rewrite the access list, unless an OWNER RIGHTS entry
    // on the folder itself says what the owner may do instead.
    if (!ownerTrusted) {
        bool limited = false;
        for (const Ace& a : aces) limited = limited || (ownerRights(a.sid) && !a.inheritOnly);
        if (!limited) return untrustedOwner;
    }

    const uint32_t forbidden = role == FolderRole::holdsCode ? changesContents : changesPath;
    for (const Ace& a : aces) {
        bool grants = a.type == "A" || a.type == "OA" || a.type == "XA" || a.type == "ZA";
        bool trustedSid = ownerRights(a.sid) ? ownerTrusted : trusted(a.sid);
        if (!grants || trustedSid) continue;
        // A folder that holds code passes its grants on to the files in it;
        // on the way there only what applies to the folder itself counts.
        bool applies = role == FolderRole::holdsCode ? (!a.inheritOnly || a.inheritable) : !a.inheritOnly;
        if (applies && (a.rights & forbidden) != 0) {
            char hex[16];
            auto [end, ec] = std::to_chars(hex, hex + sizeof hex, a.rights & forbidden, 16);
            (void)ec;
            std::string what = a.inheritOnly ? " in what it holds" : "";
            return std::string(a.sid) + " is granted 0x" + std::string(hex, end) + what;
        }
    }
    return std::nullopt;
}

namespace {

// SYSTEM's and the Administrators' entries of an AdminsOnly list.
std::string adminsEntries(AdminsOnly what) {
    std::string_view ace = what == AdminsOnly::folder ? "(A;OICI;FA;;;" : what == AdminsOnly::file ? "(A;;FA;;;" : "(A;;GA;;;";
    return std::string(ace) + "SY)" + std::string(ace) + "BA)";
}

}  // namespace

std::string adminsOnlySddl(AdminsOnly what) { return "D:P" + adminsEntries(what); }

std::string secretFileSddl(std::string_view userSid) {
    return "D:P(A;;FR;;;" + std::string(userSid) + ")" + adminsEntries(AdminsOnly::file);
}

}  // namespace zelq
