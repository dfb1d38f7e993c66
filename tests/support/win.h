#pragma once
// Helpers shared by the tunnel and runner tests: scratch folders, environment
// changes undone at the end, the fake client's call log.
#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/sys.h"

namespace zelq::test {

// Build-tree paths arrive as Unix paths; Wine shows the Unix root as drive Z:.
inline std::string hostPath(std::string_view unixPath) {
    std::string p = "Z:" + std::string(unixPath);
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

inline std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(sys::widen(utf8)); }

inline std::string readFile(std::string_view path) {
    std::ifstream in(fsPath(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent folders.
inline void writeFile(std::string_view path, std::string_view bytes) {
    std::filesystem::create_directories(fsPath(path).parent_path());
    std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline bool fileExists(std::string_view path) {
    std::error_code ec;
    return std::filesystem::exists(fsPath(path), ec);
}

inline void copyFile(std::string_view from, std::string_view to) {
    std::filesystem::create_directories(fsPath(to).parent_path());
    std::filesystem::copy_file(fsPath(from), fsPath(to), std::filesystem::copy_options::overwrite_existing);
}

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
public:
    explicit ScratchDir(std::string_view tag = "t") {
        wchar_t buf[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, buf);
        static int counter = 0;
        path_ = sys::narrow(std::wstring(buf, n)) + "zelq-" + std::string(tag) + "-" +
                std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        std::filesystem::remove_all(fsPath(path_));
        std::filesystem::create_directories(fsPath(path_));
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(fsPath(path_), ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "\\" + std::string(name); }

private:
    std::string path_;
};

// Sets (or with nullopt unsets) an environment variable until the end of the scope.
class EnvVar {
public:
    EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(sys::getEnv(name_)) {
        set(value);
    }
    ~EnvVar() { set(old_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    void set(const std::optional<std::string>& v) {
        std::wstring n = sys::widen(name_);
        if (!v) SetEnvironmentVariableW(n.c_str(), nullptr);
        else SetEnvironmentVariableW(n.c_str(), sys::widen(*v).c_str());
    }
    std::string name_;
    std::optional<std::string> old_;
};

// Changes the current folder until the end of the scope.
class CurrentDir {
public:
    explicit CurrentDir(std::string_view dir) {
        wchar_t buf[MAX_PATH + 1];
        old_.assign(buf, GetCurrentDirectoryW(MAX_PATH + 1, buf));
        SetCurrentDirectoryW(sys::widen(dir).c_str());
    }
    ~CurrentDir() { SetCurrentDirectoryW(old_.c_str()); }
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

private:
    std::wstring old_;
};

inline int64_t nowMs() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    int64_t t = (int64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (t - 116444736000000000LL) / 10000;
}

// One call recorded by the fake client.
struct Call {
    int64_t start = 0, end = 0;
    std::string commandLine;
    std::vector<std::string> args;
};

inline std::vector<Call> readCalls(std::string_view logPath) {
    std::vector<Call> calls;
    std::istringstream in(readFile(logPath));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t i = 0;
        for (;;) {
            size_t tab = line.find('\t', i);
            fields.push_back(line.substr(i, tab == std::string::npos ? std::string::npos : tab - i));
            if (tab == std::string::npos) break;
            i = tab + 1;
        }
        if (fields.size() < 3) continue;
        Call c;
        c.start = std::stoll(fields[0]);
        c.end = std::stoll(fields[1]);
        c.commandLine = fields[2];
        c.args.assign(fields.begin() + 3, fields.end());
        calls.push_back(std::move(c));
    }
    return calls;
}

// Polls until the condition holds or the time is up.
template <class F>
bool waitFor(F cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Starts a program of the Unix host (Wine starts those too). Its handle may be
// signalled before the program is done: callers wait for its effect.
inline void runHost(const wchar_t* program, std::string cmdline) {
    std::wstring cmd = sys::widen(cmdline);
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    // Wine gives no process handle for a Unix program and leaves the thread
    // handle unset: closing that value would close whatever handle of ours
    // happens to have it.
    if (!pi.hProcess) return;
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

inline std::string unixPath(std::string_view path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    static auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* u = toUnix ? toUnix(sys::widen(path).c_str()) : nullptr;
    std::string s = u ? u : "";
    if (u) HeapFree(GetProcessHeap(), 0, u);
    return s;
}

// A symbolic link from `link` to `target` (Windows paths) for the scope: the
// way a junction or link planted by the user looks here, a Unix link in
// Wine's file system, which Wine follows and reports much as Windows reports
// a reparse point. Removed as a link, never by walking into it.
class PlantedLink {
public:
    PlantedLink(std::string_view link, std::string_view target) : path_(link), link_(unixPath(link)) {
        std::string to = unixPath(target);
        if (!link_.empty() && !to.empty())
            runHost(L"Z:\\bin\\ln", "ln -sfn \"" + to + "\" \"" + link_ + "\"");
        planted_ = waitFor([&] { return listed(link); }, std::chrono::seconds(10));
    }
    ~PlantedLink() {
        if (link_.empty()) return;
        runHost(L"Z:\\bin\\rm", "rm -f \"" + link_ + "\"");
        waitFor([&] { return !listed(path_); }, std::chrono::seconds(10));
    }
    PlantedLink(const PlantedLink&) = delete;
    PlantedLink& operator=(const PlantedLink&) = delete;
    explicit operator bool() const { return planted_; }

private:
    // Whether the folder lists the name (a dangling link included).
    static bool listed(std::string_view path) {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW(sys::widen(path).c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return false;
        FindClose(h);
        return true;
    }
    std::string path_, link_;
    bool planted_ = false;
};

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    std::wstring wa = sys::widen(a), wb = sys::widen(b);
    return CompareStringOrdinal(wa.c_str(), int(wa.size()), wb.c_str(), int(wb.size()), TRUE) == CSTR_EQUAL;
}

// The string form of this process's user SID ("S-1-5-21-..."), or "" when
// it cannot be read.
inline std::string ownSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    BOOL ok = GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    CloseHandle(token);
    LPWSTR text = nullptr;
    if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) return "";
    std::string sid = sys::narrow(text);
    LocalFree(text);
    return sid;
}

}  // namespace zelq::test
