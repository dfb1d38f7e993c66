#include "platform/win32/instance.h"

#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <thread>

#include "platform/win32/files.h"
#include "platform/win32/handle.h"
#include "platform/win32/sys.h"

namespace zelq::instance {
namespace {

// Shared between the instances, next to the name (zeroed when created).
struct Record {
    volatile LONG pid;
    // Set by a build from before the hand-over protocol just before it
    // starts its successor and ends: that start waits for it to end.
    volatile LONG handingOver;
};

LONG read(volatile LONG& v) { return InterlockedCompareExchange(&v, 0, 0); }
void write(volatile LONG& v, LONG value) { InterlockedExchange(&v, value); }

Record* record = nullptr;

constexpr DWORD kOldHandOverWaitMs = 30000;
constexpr int kWindowChecks = 50;
constexpr auto kWindowPause = std::chrono::milliseconds(100);

// Only administrators (and the system) may open what lives under the name.
SECURITY_ATTRIBUTES* adminsOnly() {
    static SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    static bool made = ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;;GA;;;BA)(A;;GA;;;SY)", SDDL_REVISION_1, &sa.lpSecurityDescriptor, nullptr);
    return made ? &sa : nullptr;
}

// The prefix of the names: inside the private namespace "ZELQ" whose
// boundary holds the Administrators group, when the system has them.
bool privateNamespace() {
    HANDLE boundary = CreateBoundaryDescriptorW(L"ZELQ.VPN", 0);
    if (!boundary) return false;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) ||
        !AddSIDToBoundaryDescriptor(&boundary, sid))
        return false;
    if (CreatePrivateNamespaceW(adminsOnly(), boundary, L"ZELQ.VPN")) return true;
    // Made by the running instance (only an administrator can have made it).
    return GetLastError() == ERROR_ALREADY_EXISTS && OpenPrivateNamespaceW(boundary, L"ZELQ.VPN");
}

}  // namespace

Found claim() {
    Found found;
    found.scope = privateNamespace() ? Scope::privateNamespace : Scope::session;
    std::wstring prefix = found.scope == Scope::privateNamespace ? L"ZELQ.VPN\\" : L"Local\\ZELQ.VPN-";
    HANDLE mutex = CreateMutexW(adminsOnly(), FALSE, (prefix + L"instance").c_str());
    HANDLE shared = CreateFileMappingW(INVALID_HANDLE_VALUE, adminsOnly(), PAGE_READWRITE, 0, sizeof(Record),
                                       (prefix + L"record").c_str());
    if (!mutex || !shared) return found;
    record = static_cast<Record*>(MapViewOfFile(shared, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Record)));
    if (!record) return found;

    DWORD got = WaitForSingleObject(mutex, 0);
    if (got == WAIT_TIMEOUT && read(record->handingOver)) got = WaitForSingleObject(mutex, kOldHandOverWaitMs);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
        write(record->pid, LONG(GetCurrentProcessId()));
        write(record->handingOver, 0);
        return found;
    }
    if (got == WAIT_TIMEOUT) {
        found.first = false;
        found.runningPid = uint32_t(read(record->pid));
    }
    return found;
}

bool bringToFront(uint32_t pid) {
    if (pid == 0 || pid == GetCurrentProcessId()) return false;
    sys::Handle held(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    if (!held) return false;
    HANDLE process = held.get();
    // QueryFullProcessImageNameW fails rather than cut the name short.
    auto image = sys::grownText([&](wchar_t* buf, unsigned long size) -> unsigned long {
        DWORD n = size;
        if (QueryFullProcessImageNameW(process, 0, buf, &n)) return n;
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? size : 0;
    });
    bool same = false;
    if (image) {
        auto self = files::programPath();
        same = self && CompareStringOrdinal(image->c_str(), int(image->size()), sys::widen(*self).c_str(), -1, TRUE) ==
                           CSTR_EQUAL;
    }
    struct Search {
        DWORD pid;
        HWND window = nullptr;
    } search{pid};
    // Its window may still be on its way when both start at once.
    for (int i = 0; same && i < kWindowChecks && !search.window; ++i) {
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) break;
        EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                DWORD owner = 0;
                wchar_t cls[16];
                GetWindowThreadProcessId(w, &owner);
                if (owner == s->pid && GetClassNameW(w, cls, 16) && wcscmp(cls, L"webview") == 0 &&
                    IsWindowVisible(w)) {
                    s->window = w;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (!search.window) std::this_thread::sleep_for(kWindowPause);
    }
    held.reset();
    if (!search.window) return false;
    if (IsIconic(search.window)) ShowWindow(search.window, SW_RESTORE);
    // A process the user has just started may set the foreground window.
    SetForegroundWindow(search.window);
    return true;
}

}  // namespace zelq::instance
