/*
 * Runs the signer check against real executables prepared beforehand in the folder that
 * ZELQ_UPDATE_BUILDS names. Each test goes through check(), which opens one build and hands both
 * its handle and its path to checkSigner. The tests then expect a pass, a particular Windows trust
 * code, or a message about the signer's name. The results also depend on which root certificates
 * the machine trusts.
 */
#include "platform/win32/trust.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/sys.h"
#include "zelq/build_settings.h"

namespace {

std::string builds() { return zelq::sys::getEnv("ZELQ_UPDATE_BUILDS").value_or(""); }

zelq::Result<void> check(const std::string& name, std::string_view signer = zelq::updateSigner) {
    std::string path = builds() + "\\" + name;
    // Sharing only reads keeps others from writing to or deleting the file while it is being
    // checked.
    HANDLE h = CreateFileW(zelq::sys::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return zelq::fail(zelq::sys::lastError("open " + std::string(path)));
    auto r = zelq::trust::checkSigner(h, path, signer);
    CloseHandle(h);
    return r;
}

TEST(Trust, BuildSignedByTheUpdateSignerUnderATrustedRootPasses) {
    auto r = check("signed.exe");
    EXPECT_TRUE(r) << r.error().message();
}

// Each rejection names the failed check and carries the system's text for
// its code. (Windows already refuses an untrusted root inside WinVerifyTrust,
// Wine only in the chain policy: either way the root's code is reported.)
struct Rejected {
    const char* name;
    const char* file;
    // The trust constants are signed HRESULT values, hence the DWORD casts in the table below.
    DWORD code;
};
class TrustRejects : public testing::TestWithParam<Rejected> {};

TEST_P(TrustRejects, WithTheSystemsReason) {
    auto r = check(GetParam().file);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().ends_with(": " + zelq::sys::systemMessage(GetParam().code))) << r.error().message();
    EXPECT_EQ(r.error().code(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, TrustRejects,
    testing::Values(Rejected{"unsigned", "unsigned.exe", DWORD(TRUST_E_NOSIGNATURE)},
                    Rejected{"tampered_after_signing", "tampered.exe", DWORD(TRUST_E_BAD_DIGEST)},
                    Rejected{"right_name_under_an_untrusted_root", "untrusted.exe", DWORD(CERT_E_UNTRUSTEDROOT)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Trust, BuildSignedByAnotherNameUnderTheTrustedRootIsRejectedByName) {
    auto r = check("wrong-signer.exe");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "signed by \"ZELQ Someone Else\", not \"" + std::string(zelq::updateSigner) + "\"");
}

TEST(Trust, SignerNameIsComparedExactly) {
    // Needs a lower case letter in updateSigner, or the upper case copy would be equal to it.
    std::string upper(zelq::updateSigner);
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(check("signed.exe", upper));
    EXPECT_FALSE(check("signed.exe", std::string(zelq::updateSigner) + " "));
    // An empty expected name must match no signer, rather than accept any.
    EXPECT_FALSE(check("signed.exe", ""));
}

}  // namespace
