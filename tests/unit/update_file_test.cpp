#include "core/update_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/case_name.h"

using namespace zelq;

namespace {

std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// ---------------------------------------------------------------- versions

struct VersionCase {
    const char* text;
    std::optional<std::array<std::uint16_t, 3>> want;
};

const VersionCase versionCases[] = {
    {"0.2.0", std::array<std::uint16_t, 3>{0, 2, 0}},
    {"0.0.0", std::array<std::uint16_t, 3>{0, 0, 0}},
    {"10.20.30", std::array<std::uint16_t, 3>{10, 20, 30}},
    {"65535.65535.65535", std::array<std::uint16_t, 3>{65535, 65535, 65535}},
    {"65536.0.0", std::nullopt},
    {"0.99999.0", std::nullopt},
    {"0.100000.0", std::nullopt},
    {"00.2.0", std::nullopt},
    {"0.02.0", std::nullopt},
    {"0.2", std::nullopt},
    {"0.2.0.0", std::nullopt},
    {"0.2.0.", std::nullopt},
    {".0.2.0", std::nullopt},
    {"0..2", std::nullopt},
    {"+1.2.3", std::nullopt},
    {"-1.2.3", std::nullopt},
    {"1.2.3 ", std::nullopt},
    {"1.2.x", std::nullopt},
    {"", std::nullopt},
};

class BuildVersionParse : public testing::TestWithParam<VersionCase> {};

TEST_P(BuildVersionParse, TakesThreeSixteenBitNumbersWithoutLeadingZeros) {
    auto got = parseBuildVersion(GetParam().text);
    ASSERT_EQ(got.has_value(), GetParam().want.has_value()) << GetParam().text;
    if (got) {
        EXPECT_EQ(got->parts, *GetParam().want);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildVersionParse, testing::ValuesIn(versionCases), RowText());

TEST(BuildVersion, ComparesNumberByNumber) {
    auto v = [](const char* t) { return *parseBuildVersion(t); };
    EXPECT_LT(v("0.9.0"), v("0.10.0"));  // text order would say otherwise
    EXPECT_LT(v("0.2.0"), v("0.2.1"));
    EXPECT_LT(v("0.65535.65535"), v("1.0.0"));
    EXPECT_LT(v("1.9.9"), v("2.0.0"));
    EXPECT_EQ(v("0.2.0"), v("0.2.0"));
    EXPECT_GT(v("0.3.0"), v("0.2.9"));
}

// ------------------------------------------------------------- PE headers

// A PE image's headers, as the linker writes them for a 64-bit GUI program,
// changed by `edit`.
std::string image(const std::function<void(std::string&, std::size_t pe)>& edit = {}) {
    std::string b(1024, '\0');
    b[0] = 'M', b[1] = 'Z';
    std::size_t pe = 0x80;
    b[0x3C] = char(pe);
    b.replace(pe, 4, std::string("PE\0\0", 4));
    auto put16 = [&](std::size_t at, std::uint16_t v) { b[at] = char(v & 0xFF), b[at + 1] = char(v >> 8); };
    put16(pe + 4, 0x8664);         // Machine
    put16(pe + 20, 240);           // SizeOfOptionalHeader
    put16(pe + 22, 0x0022);        // EXECUTABLE_IMAGE | LARGE_ADDRESS_AWARE
    put16(pe + 24, 0x20B);         // PE32+
    put16(pe + 24 + 68, 2);        // WINDOWS_GUI
    if (edit) edit(b, pe);
    return b;
}
void put16(std::string& b, std::size_t at, std::uint16_t v) { b[at] = char(v & 0xFF), b[at + 1] = char(v >> 8); }

// Accepted when `error` is empty, else refused with exactly that text.
void expectVerdict(const Result<void>& got, const char* error) {
    if (*error == '\0') {
        EXPECT_TRUE(got) << got.error().message();
    } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), error);
    }
}

struct ImageCase {
    const char* name;
    std::string bytes;
    const char* error;  // "" when accepted
};

std::vector<ImageCase> imageCases() {
    return {
        {"a 64-bit windowed program", image(), ""},
        {"no MZ", image([](std::string& b, std::size_t) { b[0] = 'X'; }), "not a Windows program"},
        {"too short for a DOS header", "MZ", "not a Windows program"},
        {"no PE signature", image([](std::string& b, std::size_t pe) { b[pe] = 'X'; }), "not a Windows program"},
        {"PE header past the file", image([](std::string& b, std::size_t) { b[0x3C] = char(0xF0), b[0x3D] = 0x03; }),
         "not a Windows program"},
        {"PE header far into the file", image([](std::string& b, std::size_t) { b[0x3D] = char(0x20); }),
         "not a Windows program"},
        {"PE header offset near 4 GiB", image([](std::string& b, std::size_t) { b[0x3C] = b[0x3D] = b[0x3E] = b[0x3F] = char(0xFF); }),
         "not a Windows program"},
        {"cut inside the optional header", image().substr(0, 0x80 + 24 + 60), "not a Windows program"},
        {"optional header too short for a subsystem", image([](std::string& b, std::size_t pe) { put16(b, pe + 20, 68); }),
         "not a Windows program"},
        {"a 32-bit image (PE32)", image([](std::string& b, std::size_t pe) { put16(b, pe + 24, 0x10B); }),
         "not a 64-bit x64 program"},
        {"an x86 machine", image([](std::string& b, std::size_t pe) { put16(b, pe + 4, 0x14C); }), "not a 64-bit x64 program"},
        {"an ARM64 machine", image([](std::string& b, std::size_t pe) { put16(b, pe + 4, 0xAA64); }),
         "not a 64-bit x64 program"},
        {"a DLL", image([](std::string& b, std::size_t pe) { put16(b, pe + 22, 0x2022); }), "a DLL, not a program"},
        {"not marked executable", image([](std::string& b, std::size_t pe) { put16(b, pe + 22, 0x0020); }),
         "a DLL, not a program"},
        {"a console program", image([](std::string& b, std::size_t pe) { put16(b, pe + 24 + 68, 3); }),
         "not a windowed program"},
        {"a native program", image([](std::string& b, std::size_t pe) { put16(b, pe + 24 + 68, 1); }),
         "not a windowed program"},
    };
}

class ProgramImage : public testing::TestWithParam<ImageCase> {};

TEST_P(ProgramImage, IsA64BitWindowedProgram) { expectVerdict(checkProgramImage(GetParam().bytes), GetParam().error); }

INSTANTIATE_TEST_SUITE_P(Cases, ProgramImage, testing::ValuesIn(imageCases()), RowName());

// ------------------------------------------------------ build information

std::string block(const std::string& body) { return buildInfoBegin() + body + buildInfoEnd(); }
const std::string goodBody = "profile=development\nversion=0.2.1\nportal=http://127.0.0.1:8780/?zelqapp=1\n"
                             "signer=ZELQ Test Update Signer\nsigner-keys=" + std::string(64, 'a') + "\n";

TEST(BuildInfo, TheMarkersAreTheBlocksOwn) {
    EXPECT_EQ(buildInfoBegin(), "\nZELQ-BUILD-INFO-BEGIN\n");
    EXPECT_EQ(buildInfoEnd(), "ZELQ-BUILD-INFO-END\n");
}

struct FileCase {
    const char* name;
    std::string bytes;
    const char* error;  // "" when accepted
};

std::vector<FileCase> fileCases() {
    std::string program = image();
    std::string dll = image([](std::string& b, std::size_t pe) { put16(b, pe + 22, 0x2022); });
    auto with = [&](std::string body) { return program + "code" + block(body) + "more code"; };
    const std::string refused = "download failed verification: ";
    return {
        {"a newer development build", with(goodBody), ""},
        {"newer by its first number only", with("profile=development\nversion=1.0.0\n"), ""},
        {"newer by number, older by text", with("profile=development\nversion=0.10.0\n"), ""},
        {"no block", program + "no block here", "download failed verification: not a ZELQ program"},
        {"only a begin marker's start", program + "\nZELQ-BUILD-INFO-BEG\n", "download failed verification: not a ZELQ program"},
        {"a DLL with a good block", dll + block(goodBody), "download failed verification: not a ZELQ program: a DLL, not a program"},
        {"a block but no program", "text" + block(goodBody), "download failed verification: not a ZELQ program: not a Windows program"},
        {"two blocks", with(goodBody) + block(goodBody), "download failed verification: more than one build-information block"},
        {"a block without its end", program + buildInfoBegin() + goodBody, "download failed verification: broken build information"},
        {"an end past 4 KiB", program + buildInfoBegin() + goodBody + std::string(5000, 'x') + buildInfoEnd(),
         "download failed verification: broken build information"},
        {"no version", with("profile=development\nportal=x\n"), "download failed verification: broken build information"},
        {"no profile", with("version=0.2.1\n"), "download failed verification: broken build information"},
        {"a line without a field name", with("profile=development\nversion=0.2.1\n=x\n"),
         "download failed verification: broken build information"},
        {"a version that is not one", with("profile=development\nversion=0.2.01\n"),
         "download failed verification: broken build information"},
        {"the same version", with("profile=development\nversion=0.2.0\n"),
         "update refused: version 0.2.0 is not newer than 0.2.0"},
        {"an older version", with("profile=development\nversion=0.1.9\n"),
         "update refused: version 0.1.9 is not newer than 0.2.0"},
        {"a release build", with("profile=release\nversion=0.2.1\n"),
         "update refused: a release build, and this is a development build"},
        {"another profile", with("profile=test\nversion=0.2.1\n"),
         "update refused: a test build, and this is a development build"},
    };
}

class UpdateFile : public testing::TestWithParam<FileCase> {};

TEST_P(UpdateFile, IsANewerBuildOfTheRunningProfile) {
    expectVerdict(checkUpdateFile(GetParam().bytes, "development", "0.2.0"), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateFile, testing::ValuesIn(fileCases()), RowName());

TEST(UpdateFile, ARunningReleaseBuildTakesOnlyReleaseBuilds) {
    std::string bytes = image() + block("profile=development\nversion=0.2.1\n");
    auto got = checkUpdateFile(bytes, "release", "0.2.0");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "update refused: a development build, and this is a release build");
    EXPECT_TRUE(checkUpdateFile(image() + block("profile=release\nversion=0.2.1\n"), "release", "0.2.0"));
}

TEST(BuildInfo, FieldsAreReadInOrder) {
    auto fields = readBuildInfo(image() + block(goodBody));
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->size(), 5u);
    EXPECT_EQ((*fields)[0], std::make_pair(std::string("profile"), std::string("development")));
    EXPECT_EQ(buildField(*fields, "portal"), "http://127.0.0.1:8780/?zelqapp=1");
    EXPECT_EQ(buildField(*fields, "signer-keys"), std::string(64, 'a'));
    EXPECT_EQ(buildField(*fields, "absent"), std::nullopt);
}

// ------------------------------------------------------------ certificates

// A self-signed ECDSA P-256 certificate, and its SubjectPublicKeyInfo as
// `openssl x509 -pubkey -noout | openssl pkey -pubin -outform DER` gives it.
const std::string certificate = fromHex("3082016d30820113a00302010202147e2ed9de2aa669d73a29c7a9ff30122b8b9f60fe300a06082a8648ce3d040302300c310a300806035504030c0174301e170d3237303130333132343532385a170d3237303130343132343532385a300c310a300806035504030c01743059301306072a8648ce3d020106082a8648ce3d030107034200046fb8e4a18cb0e6f6189c6ff53f957c242d4e155acd4d84ae249c771634091dd2890ae463ef8371715c4dc7e69a1c8d7a9d76b87883718c7a5a8cfebaa4a176b8a3533051301d0603551d0e0416041442638a32db87fe565401e371a9c0d1b719d0e799301f0603551d2304183016801442638a32db87fe565401e371a9c0d1b719d0e799300f0603551d130101ff040530030101ff300a06082a8648ce3d0403020348003045022070795b5e139513c0ab15c6db11679145f2bb116b2d84d2fba5e0d32c7d3f548c0221009e6d55c29adbfa5faf507ff62b5742dd59af437e427ebad711e6e160079600b4");
const std::string keyInfo = fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200046fb8e4a18cb0e6f6189c6ff53f957c242d4e155acd4d84ae249c771634091dd2890ae463ef8371715c4dc7e69a1c8d7a9d76b87883718c7a5a8cfebaa4a176b8");

TEST(Certificate, TheKeyInfoIsTheCertificatesOwnBytes) {
    auto got = subjectPublicKeyInfo(certificate);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, keyInfo);
    EXPECT_GE(got->data(), certificate.data());
    EXPECT_LE(got->data() + got->size(), certificate.data() + certificate.size());
}

TEST(Certificate, AnythingElseIsNotACertificate) {
    for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(10), std::size_t(200), certificate.size() - 1}) {
        auto got = subjectPublicKeyInfo(certificate.substr(0, cut));
        ASSERT_FALSE(got) << cut;
        EXPECT_EQ(got.error().message(), "not a certificate");
    }
    std::string indefinite = certificate;
    indefinite[1] = char(0x80);
    EXPECT_FALSE(subjectPublicKeyInfo(indefinite));
    std::string noSequence = certificate;
    noSequence[0] = 0x31;
    EXPECT_FALSE(subjectPublicKeyInfo(noSequence));
}

}  // namespace
