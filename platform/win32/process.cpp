#include "platform/win32/process.h"

#include <windows.h>

#include <vector>

#include "core/cmdline.h"
#include "core/paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/sys.h"

namespace zelq::process {
namespace {

// The own environment, with SYSTEMROOT added when missing: many system
// programs (msiexec among them) fail in odd ways without it.
std::wstring environmentBlock() {
    std::vector<std::wstring> vars = sys::environment();
    auto nameOf = [](const std::wstring& v) { return v.substr(0, v.find(L'=', 1)); };
    auto less = [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_LESS_THAN;
    };
    bool has = false;
    for (const std::wstring& v : vars)
        if (CompareStringOrdinal(nameOf(v).c_str(), -1, L"SYSTEMROOT", -1, TRUE) == CSTR_EQUAL) has = true;
    if (!has) {
        std::wstring entry = L"SYSTEMROOT=" + sys::windowsDirectory().value_or(L"");
        // Keep the block in the system's sorted order ("=C:" entries stay first).
        auto at = vars.begin();
        while (at != vars.end() && ((*at)[0] == L'=' || less(nameOf(*at), L"SYSTEMROOT"))) ++at;
        vars.insert(at, entry);
    }
    std::wstring block;
    for (const std::wstring& v : vars) {
        block += v;
        block += L'\0';
    }
    block += L'\0';
    if (vars.empty()) block += L'\0';
    return block;
}

// The extended start-up record's attribute list naming the only handles the child inherits.
class InheritList {
public:
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buf_.resize(size);
        auto* list = get();
        ok_ = InitializeProcThreadAttributeList(list, 1, 0, &size);
        if (ok_)
            ok_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                            handles_.size() * sizeof(HANDLE), nullptr, nullptr);
    }
    ~InheritList() {
        if (!buf_.empty()) DeleteProcThreadAttributeList(get());
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    bool ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data()); }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> buf_;
    bool ok_ = false;
};

sys::Handle openNul() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return sys::Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                   OPEN_EXISTING, 0, nullptr));
}


// Starts a child in our environment with these standard handles (out serves
// as stderr too), inheriting only `inherited`; `context` ("fork/exec PATH")
// names its failures.
Result<Started> startChild(const std::wstring& exe, std::wstring& cmdline, std::vector<HANDLE> inherited, HANDLE in,
                           HANDLE out, bool hidden, const std::string& context, DWORD flags = 0) {
    InheritList inherit(std::move(inherited));
    if (!inherit.ok()) return fail(sys::lastError(context));
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    if (hidden) {
        si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        si.StartupInfo.wShowWindow = SW_HIDE;
    }
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = out;
    si.lpAttributeList = inherit.get();
    std::wstring env = environmentBlock();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | flags, env.data(), nullptr,
                        &si.StartupInfo, &pi))
        return fail(sys::lastError(context));
    return Started{sys::Handle(pi.hProcess), sys::Handle(pi.hThread), uint32_t(pi.dwProcessId)};
}

}  // namespace

RunResult run(std::string_view program, const std::vector<std::string>& args) {
    // Nothing is looked up: a relative name would be found through the
    // current folder or PATH, both partly the user's own.
    if (!isAbsolutePath(program))
        return {{}, Error("exec: \"" + std::string(program) + "\": refused, not an absolute path")};
    std::wstring exe = sys::widen(program);
    const std::string context = "fork/exec " + sys::narrow(exe);
    std::wstring cmdline = sys::widen(commandLine(program, args));

    sys::Handle nul = openNul();
    if (!nul) return {{}, sys::lastError(context)};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) return {{}, sys::lastError(context)};
    sys::Handle readEnd(r), writeEnd(w);
    // Only the write end goes to the child; the attribute list keeps every
    // other inheritable handle of this process (other tasks' pipes) out.
    if (!SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return {{}, sys::lastError(context)};
    auto child = startChild(exe, cmdline, {nul.get(), w}, nul.get(), w, true, context);
    if (!child) return {{}, child.error()};
    child->thread.reset();
    // Our copy of the write end must go, or the pipe never reports its end.
    writeEnd.reset();
    nul.reset();

    RunResult ran;
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr)) ran.output.append(buf, n);
    WaitForSingleObject(child->process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(child->process.get(), &code)) {
        ran.error = sys::lastError("wait");
    } else if (code != 0) {
        ran.error = Error::withCode(exitStatusText(code), code);
    }
    return ran;
}

Result<std::string> systemProgram(std::string_view name) {
    std::wstring path = ZELQ_TRY(sys::systemDirectory());
    if (!isSeparator(path.back())) path += L'\\';
    return sys::narrow(path) + std::string(name);
}

Result<void> startDetached(std::string_view path) {
    std::wstring exe = sys::widen(path);
    std::wstring cmdline = sys::widen(quoteArg(path));
    const std::string context = "fork/exec " + std::string(path);
    sys::Handle nul = openNul();
    if (!nul) return fail(sys::lastError(context));
    // Not waited for: its handles go as soon as it has started.
    ZELQ_TRY(startChild(exe, cmdline, {nul.get()}, nul.get(), nul.get(), false, context));
    return {};
}

Result<Started> startSuspended(std::string_view path) {
    std::wstring exe = sys::widen(path);
    std::wstring cmdline = sys::widen(quoteArg(path));
    const std::string context = "fork/exec " + std::string(path);
    sys::Handle nul = openNul();
    if (!nul) return fail(sys::lastError(context));
    return startChild(exe, cmdline, {nul.get()}, nul.get(), nul.get(), false, context, CREATE_SUSPENDED);
}

Error commandError(std::string_view context, const RunResult& ran) {
    std::string text = (ran.error ? ran.error->message() : std::string()) + " " + ran.output;
    if (!context.empty()) text = std::string(context) + ": " + text;
    return Error::withCode(std::move(text), ran.error ? ran.error->code() : 0);
}

}  // namespace zelq::process
