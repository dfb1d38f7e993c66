#include "core/update_file.h"

#include <charconv>
#include <cstring>

namespace zelq {
namespace {

constexpr std::uint16_t machineAmd64 = 0x8664;
constexpr std::uint16_t magicPe32Plus = 0x20B;
constexpr std::uint16_t subsystemWindowsGui = 2;
constexpr std::uint16_t executableImage = 0x0002;
constexpr std::uint16_t dllImage = 0x2000;
// Past this the PE headers are taken as broken: a linker puts them in the
// first page.
constexpr std::size_t headerReach = 4096;
constexpr std::size_t blockReach = 4096;

std::uint16_t u16(std::string_view b, std::size_t at) {
    return std::uint16_t(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
    return std::uint32_t(u16(b, at)) | std::uint32_t(u16(b, at + 2)) << 16;
}

std::string marker(std::string_view word) {
    std::string m = "\nZELQ-BUILD-INFO-";
    m += word;
    m += '\n';
    return m;
}

std::string profileWords(std::string_view profile) { return "a " + std::string(profile) + " build"; }

// One DER item: its whole bytes and its content.
struct Item {
    unsigned char tag;
    std::string_view whole;
    std::string_view content;
};

std::optional<Item> derItem(std::string_view in) {
    if (in.size() < 2) return std::nullopt;
    auto tag = static_cast<unsigned char>(in[0]);
    if ((tag & 0x1F) == 0x1F) return std::nullopt;  // no certificate field has a tag number past 30
    std::size_t length = static_cast<unsigned char>(in[1]);
    std::size_t at = 2;
    if (length & 0x80) {
        std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || in.size() < at + count) return std::nullopt;  // no indefinite length in DER
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | static_cast<unsigned char>(in[at + i]);
        at += count;
    }
    if (length > in.size() - at) return std::nullopt;
    return Item{tag, in.substr(0, at + length), in.substr(at, length)};
}

}  // namespace

std::optional<BuildVersion> parseBuildVersion(std::string_view text) {
    BuildVersion v;
    for (std::size_t i = 0; i < v.parts.size(); ++i) {
        std::size_t end = text.find('.');
        std::string_view part = text.substr(0, end);
        if (part.empty() || part.size() > 5 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (ec != std::errc() || ptr != part.data() + part.size() || value > 65535) return std::nullopt;
        v.parts[i] = std::uint16_t(value);
        bool last = i + 1 == v.parts.size();
        if (last != (end == std::string_view::npos)) return std::nullopt;
        if (!last) text.remove_prefix(end + 1);
    }
    return v;
}

std::string buildInfoBegin() { return marker("BEGIN"); }
std::string buildInfoEnd() { return marker("END").substr(1); }

Result<void> checkProgramImage(std::string_view image) {
    if (image.size() < 0x40 || image.substr(0, 2) != "MZ") return fail("not a Windows program");
    std::uint32_t pe = u32(image, 0x3C);
    // The signature, the file header and the optional header up to its
    // subsystem field.
    if (pe > headerReach || image.size() < std::size_t(pe) + 24 + 70 || image.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return fail("not a Windows program");
    std::uint16_t machine = u16(image, pe + 4);
    std::uint16_t optionalSize = u16(image, pe + 20);
    std::uint16_t characteristics = u16(image, pe + 22);
    std::size_t optional = pe + 24;
    if (optionalSize < 70) return fail("not a Windows program");
    if (u16(image, optional) != magicPe32Plus || machine != machineAmd64) return fail("not a 64-bit x64 program");
    if ((characteristics & dllImage) || !(characteristics & executableImage)) return fail("a DLL, not a program");
    if (u16(image, optional + 68) != subsystemWindowsGui) return fail("not a windowed program");
    return {};
}

Result<BuildFields> readBuildInfo(std::string_view image) {
    std::string begin = buildInfoBegin(), end = buildInfoEnd();
    std::size_t at = image.find(begin);
    if (at == std::string_view::npos) return fail("no build information");
    if (image.find(begin, at + 1) != std::string_view::npos) return fail("more than one build-information block");
    std::string_view rest = image.substr(at + begin.size(), blockReach);
    std::size_t stop = rest.find(end);
    if (stop == std::string_view::npos) return fail("broken build information");
    BuildFields fields;
    std::string_view body = rest.substr(0, stop);
    while (!body.empty()) {
        std::size_t eol = body.find('\n');
        std::string_view line = body.substr(0, eol);
        body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) return fail("broken build information");
        fields.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    if (!buildField(fields, "profile") || !buildField(fields, "version")) return fail("broken build information");
    return fields;
}

std::optional<std::string_view> buildField(const BuildFields& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return std::nullopt;
}

Result<void> checkUpdateFile(std::string_view image, std::string_view profile, std::string_view version) {
    const std::string refused = "download failed verification: ";
    if (auto ok = checkProgramImage(image); !ok) return fail(refused + "not a ZELQ program: " + ok.error().message());
    auto fields = readBuildInfo(image);
    if (!fields) {
        if (fields.error().message() == "no build information") return fail(refused + "not a ZELQ program");
        return fail(refused + fields.error().message());
    }
    std::string_view theirs = *buildField(*fields, "profile");
    std::string_view given = *buildField(*fields, "version");
    auto newer = parseBuildVersion(given);
    if (!newer) return fail(refused + "broken build information");
    if (theirs != profile)
        return fail("update refused: " + profileWords(theirs) + ", and this is " + profileWords(profile));
    auto running = parseBuildVersion(version);
    if (!running || *newer <= *running)
        return fail("update refused: version " + std::string(given) + " is not newer than " + std::string(version));
    return {};
}

Result<std::string_view> subjectPublicKeyInfo(std::string_view certificate) {
    auto bad = [] { return fail("not a certificate"); };
    auto cert = derItem(certificate);
    if (!cert || cert->tag != 0x30) return bad();
    auto tbs = derItem(cert->content);
    if (!tbs || tbs->tag != 0x30) return bad();
    std::string_view fields = tbs->content;
    // [0] version (optional), serial, signature algorithm, issuer, validity,
    // subject, then the key.
    auto first = derItem(fields);
    if (!first) return bad();
    if (first->tag == 0xA0) fields.remove_prefix(first->whole.size());
    const unsigned char before[] = {0x02, 0x30, 0x30, 0x30, 0x30};
    for (unsigned char tag : before) {
        auto item = derItem(fields);
        if (!item || item->tag != tag) return bad();
        fields.remove_prefix(item->whole.size());
    }
    auto key = derItem(fields);
    if (!key || key->tag != 0x30) return bad();
    return key->whole;
}

}  // namespace zelq
