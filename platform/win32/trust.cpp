#include "platform/win32/trust.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <psapi.h>
#include <winternl.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/update_file.h"
#include "platform/win32/digest.h"
#include "platform/win32/dll.h"
#include "platform/win32/identity.h"
#include "platform/win32/handle.h"
#include "platform/win32/ntdll.h"
#include "platform/win32/sys.h"

namespace zelq::trust {
namespace {

// wintrust.dll and crypt32.dll are not among the DLLs Windows always maps from
// its own folder: imported by name they could be picked up from the program's
// folder, and this program runs elevated. Take them from the system folder
// when first needed and keep them for the life of the process.
struct Api {
    sys::Function<decltype(&WinVerifyTrust)> verifyTrust{"WinVerifyTrust"};
    sys::Function<decltype(&WTHelperProvDataFromStateData)> provData{"WTHelperProvDataFromStateData"};
    sys::Function<decltype(&WTHelperGetProvSignerFromChain)> provSigner{"WTHelperGetProvSignerFromChain"};
    sys::Function<decltype(&CertVerifyCertificateChainPolicy)> chainPolicy{"CertVerifyCertificateChainPolicy"};
    sys::Function<decltype(&CertGetCertificateChain)> getChain{"CertGetCertificateChain"};
    sys::Function<decltype(&CertFreeCertificateChain)> freeChain{"CertFreeCertificateChain"};
    sys::Function<decltype(&CertOpenStore)> openStore{"CertOpenStore"};
    sys::Function<decltype(&CertCloseStore)> closeStore{"CertCloseStore"};
    sys::Function<decltype(&CertGetNameStringW)> nameString{"CertGetNameStringW"};
    std::optional<Error> error;
};

Api load() {
    Api a;
    auto wintrust = sys::Dll::system(L"wintrust.dll");
    if (!wintrust) {
        a.error = wintrust.error();
        return a;
    }
    auto crypt32 = sys::Dll::system(L"crypt32.dll");
    if (!crypt32) {
        a.error = crypt32.error();
        return a;
    }
    auto bound = wintrust->bind(a.verifyTrust, a.provData, a.provSigner);
    if (bound) bound = crypt32->bind(a.chainPolicy, a.getChain, a.freeChain, a.openStore, a.closeStore, a.nameString);
    if (!bound) {
        a.error = wrap(bound.error(), "load signature functions");
        return a;
    }
    wintrust->keep();
    crypt32->keep();
    return a;
}

const Api& api() {
    static const Api a = load();
    return a;
}

void freeChain(PCCERT_CHAIN_CONTEXT chain) { api().freeChain(chain); }

Result<void> policy(const Api& a, LPCSTR oid, PCCERT_CHAIN_CONTEXT chain, DWORD flags) {
    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof para;
    para.dwFlags = flags;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!a.chainPolicy(oid, chain, &para, &status)) return fail(sys::lastError("signer chain"));
    if (status.dwError != 0) return fail(sys::systemError("signer chain", status.dwError));
    return {};
}

// WinVerifyTrust builds the signer's chain with the current user's engine,
// whose roots include the user's own store: any process of the user can add
// a root there. So the chain is built again from the signer certificate and
// the certificates the signature carries, with the local machine's engine,
// whose roots only administrators can change, and judged under the
// Authenticode policy (and Microsoft's root policy when asked), as of the
// time WinVerifyTrust judged the signature (its countersignature's, if any).
Result<void> checkChain(const Api& a, HANDLE state, std::string_view signer, Roots roots) {
    CRYPT_PROVIDER_DATA* prov = a.provData(state);
    CRYPT_PROVIDER_SGNR* sgnr = prov ? a.provSigner(prov, 0, FALSE, 0) : nullptr;
    if (!sgnr || !sgnr->pChainContext || sgnr->pChainContext->cChain == 0 ||
        sgnr->pChainContext->rgpChain[0]->cElement == 0 || !prov->hMsg)
        return fail("signature: no signer certificate chain");
    PCCERT_CONTEXT leaf = sgnr->pChainContext->rgpChain[0]->rgpElement[0]->pCertContext;

    HCERTSTORE carried = a.openStore(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, prov->hMsg);
    if (!carried) return fail(sys::lastError("signer chain"));
    LPSTR codeSigning[] = {const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = codeSigning;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    BOOL built = a.getChain(HCCE_LOCAL_MACHINE, leaf, &sgnr->sftVerifyAsOf, carried, &para, 0, nullptr, &chain);
    DWORD builtError = built ? 0 : GetLastError();
    a.closeStore(carried, 0);
    if (!built) return fail(sys::systemError("signer chain", builtError));
    sys::Owner<PCCERT_CHAIN_CONTEXT, &freeChain> held(chain);

    if (auto ok = policy(a, CERT_CHAIN_POLICY_AUTHENTICODE, chain, 0); !ok) return ok;
    if (roots == Roots::microsoft) {
        // Windows keeps the list of Microsoft's roots itself, current as they
        // change. The runtime's signers chain to Microsoft's product roots or
        // to its application root of 2011, which the second check names.
        if (!policy(a, CERT_CHAIN_POLICY_MICROSOFT_ROOT, chain, 0)) {
            if (auto ok = policy(a, CERT_CHAIN_POLICY_MICROSOFT_ROOT, chain,
                                 MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG);
                !ok)
                return ok;
        }
    }

    // The common name only: the display name would fall back to other
    // attributes (organisation, e-mail) when a certificate has no CN.
    void* cn = const_cast<char*>(szOID_COMMON_NAME);
    DWORD n = a.nameString(leaf, CERT_NAME_ATTR_TYPE, 0, cn, nullptr, 0);
    std::wstring name(n, L'\0');
    n = a.nameString(leaf, CERT_NAME_ATTR_TYPE, 0, cn, name.data(), n);
    name.resize(n > 0 ? n - 1 : 0);
    std::string got = sys::narrow(name);
    if (got != signer) return fail("signed by \"" + got + "\", not \"" + std::string(signer) + "\"");
    return {};
}

// The signer certificate of a verified signature, as WinVerifyTrust found it.
Result<std::string_view> signerCertificate(const Api& a, HANDLE state) {
    CRYPT_PROVIDER_DATA* prov = a.provData(state);
    CRYPT_PROVIDER_SGNR* sgnr = prov ? a.provSigner(prov, 0, FALSE, 0) : nullptr;
    if (!sgnr || !sgnr->pChainContext || sgnr->pChainContext->cChain == 0 ||
        sgnr->pChainContext->rgpChain[0]->cElement == 0)
        return fail("signature: no signer certificate chain");
    PCCERT_CONTEXT leaf = sgnr->pChainContext->rgpChain[0]->rgpElement[0]->pCertContext;
    return std::string_view(reinterpret_cast<const char*>(leaf->pbCertEncoded), leaf->cbCertEncoded);
}

// The held file's path with every junction and link resolved: a junction on
// the way that is pointed elsewhere after the check cannot redirect the load
// (a folder holding the open file is not empty, so it cannot become one), and
// the mapped image is compared with the held file afterwards.
Result<std::wstring> loadablePath(HANDLE file) {
    // The plain form where it means the same file: a module's file name is
    // what the DLL sees of itself, and some take paths apart.
    return identity::plainWhereSame(ZELQ_TRY(identity::finalPath(file)));
}

// Is the image mapped at `module` the file behind `held`? The system names a
// mapped image by its kernel path, which only the native open takes.
Result<void> sameImage(HANDLE held, HMODULE module) {
    const nt::Calls& native = nt::calls();
    if (!native.openFile || !native.toWin32Error) return fail(sys::systemError("loaded image", ERROR_PROC_NOT_FOUND));

    std::wstring name(32768, L'\0');
    DWORD n = GetMappedFileNameW(GetCurrentProcess(), module, name.data(), DWORD(name.size()));
    if (n == 0) return fail(sys::lastError("loaded image"));
    if (n >= name.size() / 2) return fail(sys::systemError("loaded image", ERROR_FILENAME_EXCED_RANGE));
    UNICODE_STRING us{USHORT(n * sizeof(wchar_t)), USHORT(n * sizeof(wchar_t)), name.data()};
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &us, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE raw = nullptr;
    NTSTATUS status = native.openFile(&raw, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attrs, &io,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
    if (status < 0) return fail(sys::systemError("loaded image", native.toWin32Error(status)));
    sys::Handle mapped(raw);

    auto a = identity::fileId(held), b = identity::fileId(mapped.get());
    if (!a || !b) return fail(sys::lastError("loaded image"));
    if (!(*a == *b)) return fail("loaded image is not the checked file");
    return {};
}

}  // namespace

Result<void> checkSignerKey(std::string_view certificate, std::span<const std::string_view> keys) {
    auto info = subjectPublicKeyInfo(certificate);
    if (!info) return fail("signer certificate: " + info.error().message());
    std::string digest = ZELQ_TRY(digest::sha256Hex(*info));
    for (std::string_view key : keys)
        if (key == digest) return {};
    return fail("signed with a key this build does not accept (SHA-256 " + digest + ")");
}

Result<void> checkSigner(void* file, std::string_view path, std::string_view signer, Roots roots,
                         std::span<const std::string_view> keys) {
    if (signer.empty()) return fail("no signer to check against");
    const Api& a = api();
    if (a.error) return fail(*a.error);

    std::wstring wpath = sys::widen(path);
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = wpath.c_str();
    fileInfo.hFile = file;  // the open file is what gets judged, not whatever the path names later
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // No revocation check: it has to work offline and with signer
    // certificates that name no revocation endpoint.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    HWND noUser = static_cast<HWND>(INVALID_HANDLE_VALUE);

    LONG verdict = a.verifyTrust(noUser, &action, &data);
    Result<void> result = verdict == 0 ? checkChain(a, data.hWVTStateData, signer, roots)
                                       : fail(sys::systemError("signature", DWORD(verdict)));
    if (result && !keys.empty()) {
        auto certificate = signerCertificate(a, data.hWVTStateData);
        result = certificate ? checkSignerKey(*certificate, keys) : Result<void>(fail(certificate.error()));
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    a.verifyTrust(noUser, &action, &data);
    return result;
}

Result<sys::Dll> loadSigned(const std::wstring& path, std::string_view signer, Roots roots, const PlaceCheck& place) {
    std::string shown = sys::narrow(path);
    std::string context = "load " + shown;
    // Readers only, from the check until the load: nobody may write, rename
    // or delete the file in between.
    sys::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(sys::lastError(context));
    if (auto ok = checkSigner(file.get(), shown, signer, roots); !ok) return fail(wrap(ok.error(), context));
    auto real = loadablePath(file.get());
    if (!real) return fail(wrap(real.error(), context));
    if (place) ZELQ_TRY(place(file.get(), *real));

    // The DLL's own imports come from the system folder, not from beside it.
    auto module = sys::Dll::atPath(*real);
    if (!module) return fail(sys::systemError(context, module.error().code()));  // named as the caller named it
    if (auto same = sameImage(file.get(), static_cast<HMODULE>(module->get())); !same) return fail(wrap(same.error(), context));
    return std::move(*module);
}

}  // namespace zelq::trust
