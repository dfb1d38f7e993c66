#include "platform/win32/trust.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/sys.h"
#include "tests/support/case_name.h"
#include "zelq/build_settings.h"

namespace {

using zelq::trust::Roots;

std::string builds() { return zelq::sys::getEnv("ZELQ_UPDATE_BUILDS").value_or(""); }

zelq::Result<void> checkAt(const std::string& path, std::string_view signer, Roots roots,
                           std::span<const std::string_view> keys = {}) {
    HANDLE h = CreateFileW(zelq::sys::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return zelq::fail(zelq::sys::lastError("open " + std::string(path)));
    auto r = zelq::trust::checkSigner(h, path, signer, roots, keys);
    CloseHandle(h);
    return r;
}

zelq::Result<void> check(const std::string& name, std::string_view signer = zelq::updateSigner) {
    return checkAt(builds() + "\\" + name, signer, Roots::machine);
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
                    Rejected{"right_name_under_an_untrusted_root", "untrusted.exe", DWORD(CERT_E_UNTRUSTEDROOT)},
                    // Any process of the user can add a root to the user's
                    // own store; only the machine's roots count.
                    Rejected{"right_name_under_a_root_only_the_user_trusts", "user-root.exe",
                             DWORD(CERT_E_UNTRUSTEDROOT)}),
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

// The control for the row above: the user's own root is in the user's
// store, where the current user's chain engine (WinVerifyTrust's) trusts it;
// the local machine's engine does not.
TEST(Trust, TheUsersOwnRootCountsForTheUserEngineOnly) {
    std::ifstream f(zelq::sys::getEnv("ZELQ_USER_ROOT_DER").value_or(""), std::ios::binary);
    std::vector<BYTE> der((std::istreambuf_iterator<char>(f)), {});
    ASSERT_FALSE(der.empty());
    PCCERT_CONTEXT root = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()));
    ASSERT_TRUE(root);
    auto untrusted = [&](HCERTCHAINENGINE engine) {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        EXPECT_TRUE(CertGetCertificateChain(engine, root, nullptr, nullptr, &para, 0, nullptr, &chain));
        bool r = !chain || (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT);
        if (chain) CertFreeCertificateChain(chain);
        return r;
    };
    EXPECT_FALSE(untrusted(HCCE_CURRENT_USER));
    EXPECT_TRUE(untrusted(HCCE_LOCAL_MACHINE));
    CertFreeCertificateContext(root);
}

// The runtime's DLLs: signed by "Microsoft Corporation" under the machine's
// test root, so accepted when any machine root will do; a release build also
// asks for one of Microsoft's own roots, which the test root is not.
struct RuntimeRow {
    const char* name;
    const char* variant;  // "" for the signed stand-in itself
    Roots roots;
    DWORD code;           // 0 when accepted
};
class RuntimeSignature : public testing::TestWithParam<RuntimeRow> {};

TEST_P(RuntimeSignature, NeedsTheRootItsBuildAsksFor) {
    const RuntimeRow& r = GetParam();
    std::string dll = *r.variant ? zelq::sys::getEnv("ZELQ_STANDIN_VARIANTS").value_or("") + "\\" + r.variant +
                                       "\\EmbeddedBrowserWebView.dll"
                                 : zelq::sys::getEnv("ZELQ_STANDIN_RUNTIME").value_or("");
    auto got = checkAt(dll, "Microsoft Corporation", r.roots);
    if (r.code == 0) {
        EXPECT_TRUE(got) << got.error().message();
    } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code(), r.code) << got.error().message();
        EXPECT_TRUE(got.error().message().starts_with("signer chain: ")) << got.error().message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, RuntimeSignature,
    testing::Values(RuntimeRow{"development_build_takes_a_machine_root", "", Roots::machine, 0},
                    RuntimeRow{"release_build_wants_a_Microsoft_root", "", Roots::microsoft, DWORD(CERT_E_UNTRUSTEDROOT)},
                    RuntimeRow{"a_root_only_the_user_trusts", "user-root", Roots::machine, DWORD(CERT_E_UNTRUSTEDROOT)}),
    [](const auto& info) { return std::string(info.param.name); });

std::string readKeyFile(const std::string& name) {
    std::ifstream f(zelq::sys::narrow(zelq::sys::widen(builds() + "\\keys\\" + name)), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The pin as the operator's command prints it (`openssl x509 -pubkey -noout
// | openssl pkey -pubin -outform DER | sha256sum`, kept in NAME.pin) against
// the program's reading of the same certificate, for an RSA and an ECDSA key.
struct KeyRow {
    const char* name;
    const char* certificate;
};
class SignerKeyPin : public testing::TestWithParam<KeyRow> {};

TEST_P(SignerKeyPin, IsWhatOpensslPrints) {
    std::string der = readKeyFile(std::string(GetParam().certificate) + ".der");
    std::string pin = readKeyFile(std::string(GetParam().certificate) + ".pin").substr(0, 64);
    ASSERT_FALSE(der.empty());
    ASSERT_EQ(pin.size(), 64u);
    std::string_view pinned[] = {pin};
    auto ok = zelq::trust::checkSignerKey(der, pinned);
    EXPECT_TRUE(ok) << ok.error().message();
    std::string other = std::string(64, '0');
    std::string_view others[] = {other};
    auto refused = zelq::trust::checkSignerKey(der, others);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "signed with a key this build does not accept (SHA-256 " + pin + ")");
}

INSTANTIATE_TEST_SUITE_P(Keys, SignerKeyPin,
                         testing::Values(KeyRow{"rsa_2048", "signer"}, KeyRow{"ecdsa_p256", "eckey"}), RowName());

// The whole check with the build's pins: the right name under the trusted
// root with another key is refused, and passes once that key is pinned too.
TEST(Trust, TheSignersKeyMustBeOneOfThePins) {
    std::span<const std::string_view> pins = zelq::updateSignerKeys;
    auto ok = checkAt(builds() + "\\signed.exe", zelq::updateSigner, Roots::machine, pins);
    EXPECT_TRUE(ok) << ok.error().message();
    std::string other = readKeyFile("otherkey.pin").substr(0, 64);
    auto refused = checkAt(builds() + "\\other-key.exe", zelq::updateSigner, Roots::machine, pins);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "signed with a key this build does not accept (SHA-256 " + other + ")");
    std::string_view both[] = {pins[0], other};
    auto accepted = checkAt(builds() + "\\other-key.exe", zelq::updateSigner, Roots::machine, both);
    EXPECT_TRUE(accepted) << accepted.error().message();
}

}  // namespace
