#include "platform/win32/trust.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <optional>
#include <string>

#include "platform/win32/sys.h"

namespace zelq::trust {
namespace {

// wintrust.dll and crypt32.dll are not among the DLLs Windows always maps from
// its own folder: imported by name they could be picked up from the program's
// folder, and this program runs elevated. Take them from the system folder
// when first needed and keep them for the life of the process.
struct Api {
    decltype(&WinVerifyTrust) verifyTrust = nullptr;
    decltype(&WTHelperProvDataFromStateData) provData = nullptr;
    decltype(&WTHelperGetProvSignerFromChain) provSigner = nullptr;
    decltype(&CertVerifyCertificateChainPolicy) chainPolicy = nullptr;
    decltype(&CertGetNameStringW) nameString = nullptr;
    std::optional<Error> error;
};

template <class F>
bool resolve(HMODULE module, const char* name, F& fn) {
    fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return fn != nullptr;
}

std::optional<Error> loadFailure(const char* what) {
    DWORD code = GetLastError();
    return Error::withCode(std::string("load ") + what + ": " + sys::systemMessage(code), code);
}

Api load() {
    Api a;
    HMODULE wintrust = LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE crypt32 = wintrust ? LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) : nullptr;
    if (!crypt32) {
        a.error = loadFailure(wintrust ? "crypt32.dll" : "wintrust.dll");
        return a;
    }
    bool found = resolve(wintrust, "WinVerifyTrust", a.verifyTrust) &&
                 resolve(wintrust, "WTHelperProvDataFromStateData", a.provData) &&
                 resolve(wintrust, "WTHelperGetProvSignerFromChain", a.provSigner) &&
                 resolve(crypt32, "CertVerifyCertificateChainPolicy", a.chainPolicy) &&
                 resolve(crypt32, "CertGetNameStringW", a.nameString);
    if (!found) a.error = loadFailure("signature functions");
    return a;
}

const Api& api() {
    static const Api a = load();
    return a;
}

Error statusError(std::string_view context, DWORD code) {
    return Error::withCode(std::string(context) + ": " + sys::systemMessage(code), code);
}

// The chain WinVerifyTrust built for the first signer, judged on its own:
// Wine's WinVerifyTrust accepts a signature from any self-made root, and the
// Authenticode chain policy is what insists on a root the machine trusts.
Result<void> checkChain(const Api& a, HANDLE state, std::string_view signer) {
    CRYPT_PROVIDER_DATA* prov = a.provData(state);
    CRYPT_PROVIDER_SGNR* sgnr = prov ? a.provSigner(prov, 0, FALSE, 0) : nullptr;
    if (!sgnr || !sgnr->pChainContext || sgnr->pChainContext->cChain == 0 ||
        sgnr->pChainContext->rgpChain[0]->cElement == 0)
        return fail("signature: no signer certificate chain");
    PCCERT_CHAIN_CONTEXT chain = sgnr->pChainContext;

    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof para;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!a.chainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &para, &status))
        return fail(statusError("signer chain", GetLastError()));
    if (status.dwError != 0) return fail(statusError("signer chain", status.dwError));

    // The common name only: the display name would fall back to other
    // attributes (organisation, e-mail) when a certificate has no CN.
    PCCERT_CONTEXT leaf = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    void* cn = const_cast<char*>(szOID_COMMON_NAME);
    DWORD n = a.nameString(leaf, CERT_NAME_ATTR_TYPE, 0, cn, nullptr, 0);
    std::wstring name(n, L'\0');
    n = a.nameString(leaf, CERT_NAME_ATTR_TYPE, 0, cn, name.data(), n);
    name.resize(n > 0 ? n - 1 : 0);
    std::string got = sys::narrow(name);
    if (got != signer) return fail("signed by \"" + got + "\", not \"" + std::string(signer) + "\"");
    return {};
}

}  // namespace

Result<void> checkSigner(void* file, std::string_view path, std::string_view signer) {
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
    Result<void> result = verdict == 0 ? checkChain(a, data.hWVTStateData, signer)
                                       : fail(statusError("signature", DWORD(verdict)));
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    a.verifyTrust(noUser, &action, &data);
    return result;
}

}  // namespace zelq::trust
