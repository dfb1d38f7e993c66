#include "platform/win32/instance.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/sys.h"
#include "core/handover.h"
#include "core/instance.h"

namespace zelq::instance {
namespace {

constexpr int kWindowChecks = 50;
constexpr auto kWindowPause = std::chrono::milliseconds(100);
// How long a start waits for a name whose holder is ending.
constexpr DWORD kEndingHolderMs = 2000;

// Owned by Administrators; only they and the system may open it.
SECURITY_ATTRIBUTES* adminsOnly() {
    static SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    static bool made = ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)", SDDL_REVISION_1, &sa.lpSecurityDescriptor, nullptr);
    return made ? &sa : nullptr;
}

// Anyone in the session (or, for Global names, on the machine) may have made
// the name first; it counts only with a trusted owner.
bool ownerTrusted(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &sd) != ERROR_SUCCESS)
        return false;
    sys::LocalMemory sdOwner(sd);
    LPWSTR text = nullptr;
    if (!owner || !ConvertSidToStringSidW(owner, &text)) return false;
    sys::LocalMemory textOwner(text);
    return handover::trustedOwner(sys::narrow(text));
}

void warnNotOurs(std::wstring_view name, const char* what) {
    std::fprintf(stderr, "warning: %s is %s; it is ignored\n", sys::narrow(std::wstring(name)).c_str(), what);
    std::fflush(stderr);
}

// The mutex under `name`, made or opened, when it is ours; else said on
// standard error, and none.
sys::Handle ourMutex(std::wstring_view name, Name* told = nullptr) {
    sys::Handle m(CreateMutexW(adminsOnly(), FALSE, std::wstring(name).c_str()));
    if (!m) {
        if (told) *told = Name::failed;
        warnNotOurs(name, "not to be opened");
        return {};
    }
    if (!ownerTrusted(m.get())) {
        if (told) *told = Name::squatted;
        warnNotOurs(name, "owned by another user");
        return {};
    }
    return m;
}

bool taken(DWORD got) { return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED; }

// The instance name, held for good by this thread.
HANDLE instanceMutex = nullptr;
// Opened, not yet held (the new build during its hand-over).
HANDLE openedMutex = nullptr;

// A hand-over under way in this session: someone of ours holds its name.
HandOver handOverState(sys::Handle& mutex) {
    mutex = sys::Handle(OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, std::wstring(handOverName).c_str()));
    if (!mutex) return HandOver::none;
    if (!ownerTrusted(mutex.get())) {
        warnNotOurs(handOverName, "owned by another user");
        return HandOver::squatted;
    }
    DWORD got = WaitForSingleObject(mutex.get(), 0);
    if (!taken(got)) return got == WAIT_TIMEOUT ? HandOver::running : HandOver::none;
    ReleaseMutex(mutex.get());
    return HandOver::none;
}

bool sameProgram(HANDLE process) {
    // QueryFullProcessImageNameW fails rather than cut the name short.
    auto image = sys::grownText([&](wchar_t* buf, unsigned long size) -> unsigned long {
        DWORD n = size;
        if (QueryFullProcessImageNameW(process, 0, buf, &n)) return n;
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? size : 0;
    });
    auto self = files::programPath();
    return image && self &&
           CompareStringOrdinal(image->c_str(), int(image->size()), sys::widen(*self).c_str(), -1, TRUE) ==
               CSTR_EQUAL;
}

// The shown window of another running process of this very program file;
// of the newest such process when there are several (an old build whose
// hand-over has ended may not have gone yet). A process that runs another
// file gets nothing.
HWND survivorWindow() {
    std::vector<std::pair<HWND, DWORD>> shown;
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            DWORD owner = 0;
            wchar_t cls[16];
            GetWindowThreadProcessId(w, &owner);
            if (owner != GetCurrentProcessId() && GetClassNameW(w, cls, 16) && wcscmp(cls, L"webview") == 0 &&
                IsWindowVisible(w))
                reinterpret_cast<std::vector<std::pair<HWND, DWORD>>*>(p)->emplace_back(w, owner);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&shown));
    HWND best = nullptr;
    ULONGLONG newest = 0;
    for (auto [w, pid] : shown) {
        sys::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
        if (!process || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0 || !sameProgram(process.get()))
            continue;
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) continue;
        ULONGLONG at = (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        if (!best || at > newest) best = w, newest = at;
    }
    return best;
}

// Its window may still be on its way when both start at once.
HWND awaitSurvivorWindow() {
    for (int i = 0; i < kWindowChecks; ++i) {
        if (HWND w = survivorWindow()) return w;
        std::this_thread::sleep_for(kWindowPause);
    }
    return nullptr;
}

void toFront(HWND window) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    // A process the user has just started may set the foreground window.
    SetForegroundWindow(window);
}

// Holding the name while another instance may still run: its window shown,
// the name is left to it; otherwise the name is ours.
bool yieldedTo(sys::Handle& mutex) {
    if (HWND w = survivorWindow()) {
        ReleaseMutex(mutex.get());
        toFront(w);
        return true;
    }
    instanceMutex = mutex.release();
    return false;
}

// Holding the name: the holder before may have ended a moment ago, its
// successor not yet holding the name (a new build after its hand-over).
bool keptOrYielded(sys::Handle& mutex, DWORD got) {
    if (got == WAIT_ABANDONED) return yieldedTo(mutex);
    instanceMutex = mutex.release();
    return false;
}

}  // namespace

bool shownAnother(uint64_t boundMs) {
    Name told = Name::taken;
    sys::Handle mutex = ourMutex(instanceName, &told);
    DWORD got = mutex ? WaitForSingleObject(mutex.get(), 0) : WAIT_FAILED;
    if (mutex && !taken(got)) told = got == WAIT_TIMEOUT ? Name::held : Name::failed;
    sys::Handle handOver;
    HandOver state = told == Name::held ? handOverState(handOver) : HandOver::none;
    Step step = decide(told, state);
    if (step == Step::run) return keptOrYielded(mutex, got);
    if (step == Step::runUnnamed) return false;
    if (step == Step::awaitVerdict) {
        if (taken(WaitForSingleObject(handOver.get(), DWORD(verdictWaitMs(boundMs))))) ReleaseMutex(handOver.get());
        // A rollback keeps the old build, which holds the name; a kept new
        // build takes it once the old has ended; with neither it is free.
        got = WaitForSingleObject(mutex.get(), kEndingHolderMs);
        if (taken(got)) return yieldedTo(mutex);
    }
    HWND w = awaitSurvivorWindow();
    step = afterVerdict(w != nullptr);
    if (step == Step::showRunning) toFront(w);
    return step == Step::showRunning;
}

void openName() {
    if (!openedMutex) openedMutex = ourMutex(instanceName).release();
}

void claimAfterHandOver() {
    if (instanceMutex) return;
    sys::Handle mutex(std::exchange(openedMutex, nullptr));
    if (!mutex) mutex = ourMutex(instanceName);
    if (mutex && taken(WaitForSingleObject(mutex.get(), kEndingHolderMs))) instanceMutex = mutex.release();
}

void Held::reset() {
    if (mutex_) ReleaseMutex(mutex_.get());
    mutex_.reset();
}

Held holdHandOver() {
    sys::Handle mutex = ourMutex(handOverName);
    if (!mutex || !taken(WaitForSingleObject(mutex.get(), 0))) return {};
    return Held(std::move(mutex));
}

Held takeSwapLock(const std::string& program) {
    std::wstring path = sys::widen(program);
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n);
        n = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    }
    if (n > 0 && n < full.size()) path.assign(full.data(), n);
    // Windows compares paths without case.
    CharUpperBuffW(path.data(), DWORD(path.size()));
    sys::Handle mutex = ourMutex(swapLockName(path));
    if (!mutex || !taken(WaitForSingleObject(mutex.get(), 0))) return {};
    return Held(std::move(mutex));
}

}  // namespace zelq::instance
