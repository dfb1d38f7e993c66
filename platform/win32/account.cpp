#include "platform/win32/account.h"

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/sys.h"

namespace zelq::accounts {
namespace {

Result<Account> tokenAccount(HANDLE token) {
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return fail(sys::lastError("read token user"));
    std::vector<BYTE> user(size);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) return fail(sys::lastError("read token user"));
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return fail(sys::lastError("format account id"));
    Account a{sys::narrow(text), ""};
    LocalFree(text);

    // The name is for people only; an account without one shows its id.
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        a.name = sys::narrow(domain) + "\\" + sys::narrow(name);
    else
        a.name = a.sid;
    return a;
}

}  // namespace

Result<Account> programAccount() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(sys::lastError("open own token"));
    sys::Handle held(token);
    return tokenAccount(token);
}

Result<Account> processAccount(unsigned long pid) {
    sys::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return fail(sys::lastError("open process " + std::to_string(pid)));
    HANDLE token = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, &token))
        return fail(sys::lastError("open token of process " + std::to_string(pid)));
    sys::Handle held(token);
    return tokenAccount(token);
}

Result<std::optional<Account>> desktopAccount() {
    HWND shell = GetShellWindow();
    DWORD pid = 0;
    if (!shell || !GetWindowThreadProcessId(shell, &pid) || !pid) return std::optional<Account>();
    return std::optional<Account>(ZELQ_TRY(processAccount(pid)));
}

}  // namespace zelq::accounts
