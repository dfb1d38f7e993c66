#include "platform/win32/handover.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/win32/process.h"
#include "platform/win32/sys.h"

namespace zelq::handover {
namespace {

std::wstring pipeName(uint32_t pid) { return L"\\\\.\\pipe\\" + sys::widen(channelName(pid)); }

// What the new process may send or get: one short word.
constexpr DWORD wordBytes = 64;

// Owned by Administrators; only they and the system may open it.
constexpr wchar_t channelSecurity[] = L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";

// Waits on the overlapped call behind `event` or the process, until `until`
// (GetTickCount64). True when the call completed.
enum class Waited { done, ended, late };
Waited await(HANDLE event, HANDLE process, uint64_t until) {
    HANDLE both[2] = {event, process};
    uint64_t now = GetTickCount64();
    DWORD ms = now >= until ? 0 : DWORD(until - now);
    DWORD got = WaitForMultipleObjects(2, both, FALSE, ms);
    if (got == WAIT_OBJECT_0) return Waited::done;
    if (got == WAIT_OBJECT_0 + 1) return Waited::ended;
    return Waited::late;
}

Heard endedNow(NewBuild& b) {
    Heard h{Seen::ended, GetTickCount64() - b.startedTick, std::nullopt};
    DWORD code = 0;
    if (GetExitCodeProcess(b.process.get(), &code)) h.exitCode = code;
    return h;
}

BOOL CALLBACK closeWindowOf(HWND w, LPARAM pid) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == DWORD(pid)) PostMessageW(w, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

Result<NewBuild> start(std::string_view program) {
    // The child inherits the error mode: a crash at its start ends it at
    // once instead of waiting behind a dialog, and the rollback can follow.
    UINT mode = GetErrorMode();
    SetErrorMode(mode | SEM_NOGPFAULTERRORBOX);
    auto started = process::startSuspended(program);
    SetErrorMode(mode);
    if (!started) return fail(started.error());
    NewBuild b;
    b.process = std::move(started->process);
    sys::Handle thread = std::move(started->thread);
    b.pid = started->pid;
    b.startedTick = GetTickCount64();
    auto abandon = [&](const char* what) {
        Error e = sys::lastError(std::string("hand-over channel: ") + what);
        TerminateProcess(b.process.get(), 1);
        return fail(e);
    };

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(channelSecurity, SDDL_REVISION_1,
                                                              &sa.lpSecurityDescriptor, nullptr))
        return abandon("security");
    sys::LocalMemory sd(sa.lpSecurityDescriptor);
    // The first instance of the name, or none: a pipe someone made before
    // under this name is not ours.
    b.pipe = sys::Handle(CreateNamedPipeW(pipeName(b.pid).c_str(),
                                          PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT |
                                              PIPE_REJECT_REMOTE_CLIENTS,
                                          1, wordBytes, wordBytes, 0, &sa));
    if (!b.pipe) return abandon("create");
    b.event = sys::Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!b.event) return abandon("create");
    // The new build's window may come to the front though it was not
    // started by the user's input.
    AllowSetForegroundWindow(b.pid);
    if (ResumeThread(thread.get()) == DWORD(-1)) return abandon("start");
    return b;
}

Heard listen(NewBuild& b, uint64_t boundMs) {
    uint64_t until = b.startedTick + boundMs;
    auto late = [&] { return Heard{Seen::nothing, GetTickCount64() - b.startedTick, std::nullopt}; };
    for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = b.event.get();
        ResetEvent(b.event.get());
        bool connected = ConnectNamedPipe(b.pipe.get(), &ov) || GetLastError() == ERROR_PIPE_CONNECTED;
        if (!connected && GetLastError() != ERROR_IO_PENDING) return late();
        if (!connected) {
            Waited w = await(b.event.get(), b.process.get(), until);
            if (w != Waited::done) {
                CancelIoEx(b.pipe.get(), &ov);
                DWORD n;
                GetOverlappedResult(b.pipe.get(), &ov, &n, TRUE);
                return w == Waited::ended ? endedNow(b) : late();
            }
        }
        // Only the process this one started speaks on its channel.
        ULONG client = 0;
        if (GetNamedPipeClientProcessId(b.pipe.get(), &client) && client == b.pid) break;
        DisconnectNamedPipe(b.pipe.get());
    }
    char buf[wordBytes];
    DWORD n = 0;
    OVERLAPPED ov{};
    ov.hEvent = b.event.get();
    ResetEvent(b.event.get());
    bool read = ReadFile(b.pipe.get(), buf, sizeof buf, &n, &ov);
    if (!read && GetLastError() == ERROR_IO_PENDING) {
        Waited w = await(b.event.get(), b.process.get(), until);
        if (w != Waited::done) {
            CancelIoEx(b.pipe.get(), &ov);
            GetOverlappedResult(b.pipe.get(), &ov, &n, TRUE);
            return w == Waited::ended ? endedNow(b) : late();
        }
        read = GetOverlappedResult(b.pipe.get(), &ov, &n, FALSE);
    }
    uint64_t at = GetTickCount64() - b.startedTick;
    std::string_view word(buf, read ? n : 0);
    if (word == signalWord) return {Seen::signal, at, std::nullopt};
    if (word == closedWord) return {Seen::closed, at, std::nullopt};
    // A broken channel or a word we do not know: the new process is ending
    // or is not keeping the protocol; its end, or the bound, decides.
    Waited w = await(b.process.get(), b.process.get(), until);
    return w == Waited::late ? late() : endedNow(b);
}

void answer(NewBuild& b, std::string_view word) {
    OVERLAPPED ov{};
    ov.hEvent = b.event.get();
    ResetEvent(b.event.get());
    DWORD n = 0;
    if (!WriteFile(b.pipe.get(), word.data(), DWORD(word.size()), &n, &ov) && GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(b.pipe.get(), &ov, &n, TRUE);
}

void endNewBuild(NewBuild& b, uint64_t closeBoundMs) {
    if (WaitForSingleObject(b.process.get(), 0) != WAIT_OBJECT_0) {
        EnumWindows(closeWindowOf, LPARAM(b.pid));
        if (WaitForSingleObject(b.process.get(), DWORD(closeBoundMs)) != WAIT_OBJECT_0)
            TerminateProcess(b.process.get(), 1);
    }
    WaitForSingleObject(b.process.get(), INFINITE);
}

std::optional<Channel> find() {
    sys::Handle pipe(CreateFileW(pipeName(GetCurrentProcessId()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    if (!pipe) return std::nullopt;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &sd) != ERROR_SUCCESS)
        return std::nullopt;
    sys::LocalMemory sdOwner(sd);
    LPWSTR text = nullptr;
    if (!owner || !ConvertSidToStringSidW(owner, &text)) return std::nullopt;
    sys::LocalMemory textOwner(text);
    if (!trustedOwner(sys::narrow(text))) return std::nullopt;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
    return Channel{std::move(pipe)};
}

std::string tell(Channel& c, std::string_view word, bool awaitAnswer) {
    DWORD n = 0;
    if (!WriteFile(c.pipe.get(), word.data(), DWORD(word.size()), &n, nullptr)) return {};
    if (!awaitAnswer) return {};
    char buf[wordBytes];
    if (!ReadFile(c.pipe.get(), buf, sizeof buf, &n, nullptr)) return {};
    return std::string(buf, n);
}

void awaitServerEnd(Channel& c) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(c.pipe.get(), &pid) || pid == 0) return;
    sys::Handle old(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (old) WaitForSingleObject(old.get(), 60000);
}

void restoreCrashDialog() { SetErrorMode(GetErrorMode() & ~SEM_NOGPFAULTERRORBOX); }

}  // namespace zelq::handover
