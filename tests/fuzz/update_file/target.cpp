// What a downloaded update must be (core/update_file.h), on any bytes:
// - the whole check ends with a text of its own kind ("download failed
//   verification: ..." or "update refused: ..."), or accepts a file whose
//   headers pass, that carries the begin marker exactly once, and whose
//   version is higher than the running one's;
// - a version that parses prints back to the same text, and compares as its
//   numbers do;
// - a certificate's key info, when found, is a whole DER item inside the
//   input, a SEQUENCE.
// Input: the bytes as they are; the first line is also tried as a version.
#include <string>

#include "fuzz.h"
#include "core/update_file.h"

namespace {

std::string printed(const zelq::BuildVersion& v) {
    return std::to_string(v.parts[0]) + "." + std::to_string(v.parts[1]) + "." + std::to_string(v.parts[2]);
}

std::size_t count(std::string_view in, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = in.find(what); at != std::string_view::npos; at = in.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::text(data, size);

    auto checked = zelq::checkUpdateFile(input, "development", "0.2.0");
    if (checked) {
        fuzz::check(bool(zelq::checkProgramImage(input)), "an accepted file has a program's headers", {input});
        fuzz::check(count(input, zelq::buildInfoBegin()) == 1, "an accepted file has one block", {input});
        auto fields = zelq::readBuildInfo(input);
        fuzz::check(fields && zelq::buildField(*fields, "profile") == "development",
                    "an accepted file is of the running profile", {input});
        auto version = zelq::parseBuildVersion(*zelq::buildField(*fields, "version"));
        fuzz::check(version && *version > *zelq::parseBuildVersion("0.2.0"), "an accepted file is newer", {input});
    } else {
        const std::string& m = checked.error().message();
        fuzz::check(m.starts_with("download failed verification: ") || m.starts_with("update refused: "),
                    "a refusal says which kind it is", {input, m});
    }
    if (auto fields = zelq::readBuildInfo(input))
        fuzz::check(count(input, zelq::buildInfoBegin()) == 1, "a block is read only when there is one", {input});

    std::string_view line = input.substr(0, input.find('\n'));
    if (auto v = zelq::parseBuildVersion(line)) {
        fuzz::check(printed(*v) == line, "a version prints back to its text", {line});
        auto next = *v;
        if (next.parts[2] < 65535) {
            ++next.parts[2];
            fuzz::check(*v < next, "a higher last number is a higher version", {line});
        }
    }

    if (auto key = zelq::subjectPublicKeyInfo(input)) {
        fuzz::check(key->data() >= input.data() && key->data() + key->size() <= input.data() + input.size(),
                    "the key info lies inside the certificate", {input});
        fuzz::check(key->size() >= 2 && static_cast<unsigned char>((*key)[0]) == 0x30,
                    "the key info is a SEQUENCE", {input});
    }
    return 0;
}
