#include "platform/win32/files.h"

#include <windows.h>

#include "platform/win32/handle.h"
#include "platform/win32/sys.h"

namespace zelq::files {
namespace {

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isDir(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Index where the last element of the path starts after its volume ("C:\",
// "\\host\share\"), or npos when the path has no parent to create.
size_t parentEnd(const std::wstring& p) {
    size_t end = p.size();
    while (end > 0 && isSep(p[end - 1])) --end;
    while (end > 0 && !isSep(p[end - 1])) --end;
    if (end == 0) return std::wstring::npos;
    while (end > 0 && isSep(p[end - 1])) --end;
    if (end == 0 || (end == 2 && p[1] == L':')) return std::wstring::npos;  // a root
    return end;
}

Result<void> makeDirsW(const std::wstring& wpath, std::string_view path) {
    if (isDir(wpath)) return {};
    size_t pe = parentEnd(wpath);
    if (pe != std::wstring::npos) {
        std::wstring parent = wpath.substr(0, pe);
        ZELQ_TRY(makeDirsW(parent, sys::narrow(parent)));
    }
    if (CreateDirectoryW(wpath.c_str(), nullptr)) return {};
    DWORD err = GetLastError();
    if (isDir(wpath)) return {};  // made meanwhile by someone else: fine
    return fail(sys::opError("mkdir", path, err));
}

}  // namespace

std::string tempDir() {
    using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
    // GetTempPath2W (Windows 11, later Windows 10 builds) gives SYSTEM a private folder.
    static const auto get2 = reinterpret_cast<GetTempPath2>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    wchar_t buf[MAX_PATH + 2];
    DWORD n = get2 ? get2(MAX_PATH + 2, buf) : GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return {};
    std::wstring dir(buf, n);
    bool driveRoot = dir.size() == 3 && dir[1] == L':' && isSep(dir[2]);
    if (!driveRoot)
        while (!dir.empty() && isSep(dir.back())) dir.pop_back();
    return sys::narrow(dir);
}

bool exists(std::string_view path) {
    std::wstring w = sys::widen(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    // A link counts only when what it points at is there.
    sys::Handle h(CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return bool(h);
}

Result<void> writeFile(std::string_view path, std::string_view bytes) {
    std::wstring w = sys::widen(path);
    sys::Handle h(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return fail(sys::opError("open", path, GetLastError()));
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : DWORD(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h.get(), bytes.data(), chunk, &written, nullptr))
            return fail(sys::opError("write", path, GetLastError()));
        bytes.remove_prefix(written);
    }
    if (!h.close()) return fail(sys::opError("close", path, GetLastError()));
    return {};
}

Result<Held> holdIfUnchanged(std::string_view path, std::string_view bytes) {
    std::wstring w = sys::widen(path);
    // Sharing read only: from here on nobody can open it for writing or delete it.
    HANDLE raw = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return fail(sys::opError("open", path, GetLastError()));
    Held held{std::shared_ptr<void>(raw, [](void* h) { CloseHandle(h); })};
    std::string buf(64 * 1024, '\0');
    std::string_view want = bytes;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(raw, buf.data(), DWORD(buf.size()), &got, nullptr))
            return fail(sys::opError("read", path, GetLastError()));
        if (got == 0) break;
        if (got > want.size() || std::string_view(buf.data(), got) != want.substr(0, got))
            return fail("open " + std::string(path) + ": file changed after it was written");
        want.remove_prefix(got);
    }
    if (!want.empty()) return fail("open " + std::string(path) + ": file changed after it was written");
    return held;
}

Result<void> makeDirs(std::string_view path) { return makeDirsW(sys::widen(path), path); }

Result<void> renameReplace(std::string_view from, std::string_view to) {
    if (!MoveFileExW(sys::widen(from).c_str(), sys::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return fail(sys::renameError(from, to, GetLastError()));
    return {};
}

void removeFile(std::string_view path) {
    std::wstring w = sys::widen(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(w.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    DeleteFileW(w.c_str());
}

Result<std::string> programPath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) {
            DWORD err = GetLastError();
            return fail(Error::withCode("GetModuleFileNameW: " + sys::systemMessage(err), err));
        }
        if (n < buf.size()) {
            buf.resize(n);
            return sys::narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace zelq::files
