#include "platform/win32/account.h"

#include <windows.h>
#include <sddl.h>
#include <wtsapi32.h>

#include <string>
#include <vector>

#include "platform/win32/dll.h"
#include "platform/win32/handle.h"
#include "platform/win32/sys.h"

namespace zelq::accounts {
namespace {

Result<std::string> sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return fail(sys::lastError("format account id"));
    sys::LocalMemory owner(text);
    return sys::narrow(text);
}

Result<Account> sidAccount(PSID sid) {
    Account a{ZELQ_TRY(sidText(sid)), ""};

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

// The TOKEN_USER of a token.
Result<std::vector<BYTE>> tokenUser(HANDLE token) {
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return fail(sys::lastError("read token user"));
    std::vector<BYTE> user(size);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) return fail(sys::lastError("read token user"));
    return user;
}

PSID userOf(std::vector<BYTE>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

Result<Account> tokenAccount(HANDLE token) {
    std::vector<BYTE> user = ZELQ_TRY(tokenUser(token));
    return sidAccount(userOf(user));
}

Result<sys::Handle> ownToken() {
    sys::Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return fail(sys::lastError("open own token"));
    return token;
}

using WtsQuery = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
using WtsFree = void(WINAPI*)(PVOID);
constexpr sys::Symbol<WtsQuery> wtsQuerySessionInformation{"WTSQuerySessionInformationW"};
constexpr sys::Symbol<WtsFree> wtsFreeMemory{"WTSFreeMemory"};

Result<std::wstring> sessionText(WtsQuery query, WtsFree release, WTS_INFO_CLASS what) {
    LPWSTR text = nullptr;
    DWORD size = 0;
    if (!query(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &text, &size))
        return fail(sys::lastError("read the session's user"));
    auto freed = sys::scopeExit([&] { release(text); });
    return std::wstring(text ? text : L"");
}

}  // namespace

Result<Account> programAccount() {
    sys::Handle token = ZELQ_TRY(ownToken());
    return tokenAccount(token.get());
}

Result<std::string> programSid() {
    sys::Handle token = ZELQ_TRY(ownToken());
    std::vector<BYTE> user = ZELQ_TRY(tokenUser(token.get()));
    return sidText(userOf(user));
}

Result<Account> processAccount(unsigned long pid) {
    sys::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return fail(sys::lastError("open process " + std::to_string(pid)));
    sys::Handle token;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, token.put()))
        return fail(sys::lastError("open token of process " + std::to_string(pid)));
    return tokenAccount(token.get());
}

Result<Account> sessionAccount() {
    auto wts = ZELQ_TRY(sys::Dll::system(L"wtsapi32.dll"));
    auto query = wts.get(wtsQuerySessionInformation);
    auto release = wts.get(wtsFreeMemory);
    if (!query || !release) return fail("read the session's user: wtsapi32.dll lacks its functions");
    std::wstring user = ZELQ_TRY(sessionText(*query, *release, WTSUserName));
    std::wstring domain = ZELQ_TRY(sessionText(*query, *release, WTSDomainName));
    if (user.empty()) return fail("read the session's user: nobody is signed in");
    std::wstring account = domain.empty() ? user : domain + L"\\" + user;

    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    wchar_t referenced[256];
    DWORD referencedSize = 256;
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sidSize, referenced, &referencedSize, &use))
        return fail(sys::lastError("look up " + sys::narrow(account)));
    return sidAccount(sid);
}

Result<std::optional<Account>> desktopAccount() {
    HWND shell = GetShellWindow();
    DWORD pid = 0;
    if (!shell || !GetWindowThreadProcessId(shell, &pid) || !pid) return std::optional<Account>();
    // The shell runs as the session's signed-in user; when another account
    // may not read the shell's token, the session says who that is.
    auto byShell = processAccount(pid);
    if (byShell) return std::optional<Account>(std::move(*byShell));
    auto bySession = sessionAccount();
    if (!bySession) return fail(wrap(bySession.error(), byShell.error().message()));
    return std::optional<Account>(std::move(*bySession));
}

}  // namespace zelq::accounts
