#include "platform/win32/files.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/paths.h"
#include "core/volume.h"
#include "platform/win32/dll.h"
#include "platform/win32/handle.h"
#include "platform/win32/sys.h"

namespace zelq::files {
namespace {

bool isDir(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isLink(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Index where the last element of the path starts after its volume ("C:\",
// "\\host\share\"), or npos when the path has no parent to create.
size_t parentEnd(const std::wstring& p) {
    size_t end = p.size();
    while (end > 0 && isSeparator(p[end - 1])) --end;
    while (end > 0 && !isSeparator(p[end - 1])) --end;
    if (end == 0) return std::wstring::npos;
    while (end > 0 && isSeparator(p[end - 1])) --end;
    if (end == 0 || (end == 2 && p[1] == L':')) return std::wstring::npos;  // a root
    return end;
}

constexpr std::string_view kIsLink = "refused, a junction or symbolic link";

Error linkError(std::string_view op, std::string_view path, std::string_view why) {
    return Error(std::string(op) + " " + std::string(path) + ": " + std::string(why));
}

// The path as the file system names it when nothing on the way is a link:
// absolute, with "." and ".." gone and short (8.3) names made long.
std::wstring plainPath(const std::wstring& p) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFullPathNameW(p.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (n == 0) return p;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    std::wstring lng(full.size() + 1, L'\0');
    for (;;) {
        DWORD n = GetLongPathNameW(full.c_str(), lng.data(), DWORD(lng.size()));
        if (n == 0) return full;
        if (n < lng.size()) {
            lng.resize(n);
            return lng;
        }
        lng.resize(n);
    }
}

// A final path in the usual "C:\..." or "\\host\share\..." form, for
// comparing with a path as given.
std::wstring usualForm(const std::wstring& final) {
    if (final.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + final.substr(8);
    if (final.starts_with(L"\\\\?\\")) return final.substr(4);
    return final;
}

bool samePath(std::wstring a, std::wstring b) {
    while (a.size() > 3 && isSeparator(a.back())) a.pop_back();
    while (b.size() > 3 && isSeparator(b.back())) b.pop_back();
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The handle must be what `wpath` names: not a link itself (it was opened
// with FILE_FLAG_OPEN_REPARSE_POINT), and not reached through one.
Result<void> checkPlain(HANDLE h, const std::wstring& wpath, std::string_view op, std::string_view path,
                        std::string_view isLinkText = kIsLink) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return fail(sys::lastError(std::string(op) + " " + std::string(path)));
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(linkError(op, path, isLinkText));
    auto final = finalPath(h);
    if (!final) return fail(sys::systemError(std::string(op) + " " + std::string(path), final.error().code()));
    std::wstring real = usualForm(*final);
    if (!samePath(real, plainPath(wpath)))
        return fail(linkError(op, path, "refused, it leads through a junction or symbolic link to " + sys::narrow(real)));
    return {};
}

// A file reachable under another name could be another file of the system
// that the user linked here; ours has one name only.
Result<void> checkOneName(HANDLE h, std::string_view op, std::string_view path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return fail(sys::lastError(std::string(op) + " " + std::string(path)));
    if (info.nNumberOfLinks > 1) return fail(linkError(op, path, "refused, the file has other names (hard links)"));
    return {};
}

// The folder a file is about to be made in must be reached through no link,
// or the file would be made wherever the link points. A folder that cannot
// be opened is left to the file's own open to report.
Result<void> checkParent(const std::wstring& wpath, std::string_view op, std::string_view path) {
    size_t pe = parentEnd(wpath);
    std::wstring parent = pe == std::wstring::npos ? std::wstring() : wpath.substr(0, pe);
    if (parent.empty()) {
        // A file at a root ("C:\f") or in the current folder ("f"): the folder is the root or the current one.
        size_t cut = wpath.find_last_of(L"\\/");
        parent = cut == std::wstring::npos ? L"." : wpath.substr(0, cut + 1);
    }
    sys::Handle dir(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!dir) return {};
    return checkPlain(dir.get(), parent, op, path, "refused, its folder is a junction or symbolic link");
}

// Opens the file for writing with others allowed to read only, refusing
// links; created when missing, emptied only once it is known to be ours.
Result<sys::Handle> openForWrite(std::string_view path) {
    std::wstring w = sys::widen(path);
    ZELQ_TRY(checkParent(w, "open", path));
    sys::Handle h(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return fail(sys::lastError("open " + std::string(path)));
    ZELQ_TRY(checkPlain(h.get(), w, "open", path));
    ZELQ_TRY(checkOneName(h.get(), "open", path));
    // Fails while another process has the file mapped, so nobody keeps a
    // writable view of what we are about to write.
    FILE_END_OF_FILE_INFO empty{};
    if (!SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &empty, sizeof empty))
        return fail(sys::lastError("open " + std::string(path)));
    return h;
}

Held hold(sys::Handle h) {
    return Held{std::shared_ptr<void>(h.release(), [](void* raw) { CloseHandle(raw); })};
}

// Refuses every existing folder on the way that is a link, from the top
// down, before anything is made: a link planted in advance must not decide
// where our folders go.
Result<void> checkNoLinkedFolder(const std::wstring& wpath) {
    std::vector<std::wstring> chain;
    for (std::wstring p = wpath;;) {
        chain.push_back(p);
        size_t pe = parentEnd(p);
        if (pe == std::wstring::npos) break;
        p = p.substr(0, pe);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (isLink(*it)) return fail(linkError("mkdir", sys::narrow(*it), kIsLink));
    return {};
}

Result<void> makeDirsW(const std::wstring& wpath, std::string_view path) {
    if (isDir(wpath)) return {};
    size_t pe = parentEnd(wpath);
    if (pe != std::wstring::npos) {
        std::wstring parent = wpath.substr(0, pe);
        ZELQ_TRY(makeDirsW(parent, sys::narrow(parent)));
    }
    if (CreateDirectoryW(wpath.c_str(), nullptr)) return {};
    Error failed = sys::lastError("mkdir " + std::string(path));
    if (isDir(wpath)) return {};  // made meanwhile by someone else: fine
    return fail(std::move(failed));
}

Result<std::wstring> finalPathAs(HANDLE handle, DWORD volumeName) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(handle, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | volumeName);
        if (n == 0) return fail(sys::lastError("final path"));
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n);  // n is the size needed, terminating zero included
    }
}

// What NtQueryVolumeInformationFile gives for FileFsDeviceInformation.
struct DeviceInfo {
    ULONG deviceType = 0;
    ULONG characteristics = 0;
};
constexpr ULONG kRemoteDevice = 0x10;  // FILE_REMOTE_DEVICE

bool isNetworkDeviceType(ULONG type) {
    switch (type) {
    case FILE_DEVICE_NETWORK:
    case FILE_DEVICE_NETWORK_BROWSER:
    case FILE_DEVICE_NETWORK_FILE_SYSTEM:
    case FILE_DEVICE_NETWORK_REDIRECTOR:
    case FILE_DEVICE_MULTI_UNC_PROVIDER:
    case FILE_DEVICE_DFS:
    case FILE_DEVICE_DFS_FILE_SYSTEM:
    case FILE_DEVICE_DFS_VOLUME:
        return true;
    default:
        return false;
    }
}

// The device of the volume a handle lies on; the error carries a Windows error code.
Result<DeviceInfo> deviceInfo(HANDLE handle) {
    using Query = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FS_INFORMATION_CLASS);
    using ToError = ULONG(NTAPI*)(NTSTATUS);
    static const auto fns = [] {
        std::pair<Query, ToError> f{nullptr, nullptr};
        sys::Dll ntdll = sys::Dll::mapped(L"ntdll.dll");
        if (!ntdll.bind(f.first, "NtQueryVolumeInformationFile") || !ntdll.bind(f.second, "RtlNtStatusToDosError"))
            f = {nullptr, nullptr};
        return f;
    }();
    if (!fns.first) return fail(sys::systemError(ERROR_PROC_NOT_FOUND));
    DeviceInfo info;
    IO_STATUS_BLOCK io{};
    NTSTATUS status = fns.first(handle, &io, &info, sizeof info, FileFsDeviceInformation);
    if (status < 0) return fail(sys::systemError(fns.second(status)));
    return info;
}

}  // namespace

std::string tempDir() {
    using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
    // GetTempPath2W (Windows 11, later Windows 10 builds) gives SYSTEM a private folder.
    static const GetTempPath2 get2 = [] {
        GetTempPath2 fn = nullptr;
        return sys::Dll::mapped(L"kernel32.dll").bind(fn, "GetTempPath2W") ? fn : nullptr;
    }();
    wchar_t buf[MAX_PATH + 2];
    DWORD n = get2 ? get2(MAX_PATH + 2, buf) : GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return {};
    std::wstring dir(buf, n);
    bool driveRoot = dir.size() == 3 && dir[1] == L':' && isSeparator(dir[2]);
    if (!driveRoot)
        while (!dir.empty() && isSeparator(dir.back())) dir.pop_back();
    return sys::narrow(dir);
}

std::optional<std::string> programFilesDir() {
    using GetKnownFolderPath = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
    // shell32 only from the system folder, and only when first needed.
    static const GetKnownFolderPath get = [] {
        GetKnownFolderPath fn = nullptr;
        auto shell = sys::Dll::system(L"shell32.dll");
        return shell && shell->bind(fn, "SHGetKnownFolderPath") ? (shell->keep(), fn) : nullptr;
    }();
    if (!get) return std::nullopt;
    // FOLDERID_ProgramFiles
    static constexpr GUID kProgramFiles{0x905e63b6, 0xc1bf, 0x494e, {0xb2, 0x9c, 0x65, 0xb7, 0x32, 0xd3, 0xd2, 0x1a}};
    PWSTR found = nullptr;
    std::optional<std::string> dir;
    if (SUCCEEDED(get(kProgramFiles, KF_FLAG_DONT_VERIFY, nullptr, &found)) && found && *found) dir = sys::narrow(found);
    CoTaskMemFree(found);
    return dir;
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
    sys::Handle h = ZELQ_TRY(openForWrite(path));
    ZELQ_TRY(writeAll(h.get(), path, bytes));
    if (!h.close()) return fail(sys::lastError("close " + std::string(path)));
    return {};
}

Result<Held> writeHeld(std::string_view path, std::string_view bytes) {
    sys::Handle h = ZELQ_TRY(openForWrite(path));
    ZELQ_TRY(writeAll(h.get(), path, bytes));
    return hold(std::move(h));
}

Result<Held> holdIfUnchanged(std::string_view path, std::string_view bytes) {
    std::wstring w = sys::widen(path);
    // Sharing read only: from here on nobody can open it for writing or delete it.
    sys::Handle h(CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
    if (!h) return fail(sys::lastError("open " + std::string(path)));
    // The next reader opens it by this path again: it must reach this very file.
    ZELQ_TRY(checkPlain(h.get(), w, "open", path));
    ZELQ_TRY(checkOneName(h.get(), "open", path));
    std::string buf(64 * 1024, '\0');
    std::string_view want = bytes;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.get(), buf.data(), DWORD(buf.size()), &got, nullptr))
            return fail(sys::lastError("read " + std::string(path)));
        if (got == 0) break;
        if (got > want.size() || std::string_view(buf.data(), got) != want.substr(0, got))
            return fail("open " + std::string(path) + ": file changed after it was written");
        want.remove_prefix(got);
    }
    if (!want.empty()) return fail("open " + std::string(path) + ": file changed after it was written");
    return hold(std::move(h));
}

Result<void> makeDirs(std::string_view path) {
    std::wstring w = sys::widen(path);
    ZELQ_TRY(checkNoLinkedFolder(w));
    ZELQ_TRY(makeDirsW(w, path));
    // A link made while we were at it is caught here.
    sys::Handle dir(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    if (!dir) return fail(sys::lastError("mkdir " + std::string(path)));
    return checkPlain(dir.get(), w, "mkdir", path);
}

Result<void> renameReplace(std::string_view from, std::string_view to) {
    if (!MoveFileExW(sys::widen(from).c_str(), sys::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return fail(sys::lastError("rename " + std::string(from) + " " + std::string(to)));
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
    // Paths longer than 32767 characters cannot be opened anyway.
    constexpr size_t longest = 32768;
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return fail(sys::lastError("GetModuleFileNameW"));
        if (n < buf.size()) {
            buf.resize(n);
            return sys::narrow(buf);
        }
        if (buf.size() >= longest) return fail(sys::systemError("GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER));
        buf.resize(std::min(buf.size() * 2, longest));
    }
}

Result<std::wstring> finalPath(void* handle) { return finalPathAs(handle, VOLUME_NAME_DOS); }

Result<void> refuseRemoteVolume(void* handle, std::string_view path, std::string_view op) {
    const std::string context = std::string(op) + " " + std::string(path);
    VolumeFacts facts;
    auto device = deviceInfo(handle);
    if (!device) return fail(sys::systemError(context, device.error().code()));
    facts.remoteDevice = device->characteristics & kRemoteDevice;
    facts.networkDeviceType = isNetworkDeviceType(device->deviceType);
    auto dos = finalPathAs(handle, VOLUME_NAME_DOS);
    if (!dos) return fail(sys::systemError(context, dos.error().code()));
    facts.finalPath = sys::narrow(*dos);
    // Not every system names every volume's device; the other facts decide then.
    if (auto nt = finalPathAs(handle, VOLUME_NAME_NT)) facts.devicePath = sys::narrow(*nt);
    if (auto reason = notLocalReason(facts)) return fail(context + ": " + *reason);
    return {};
}

std::optional<FileId> fileId(void* handle) {
    FILE_ID_INFO info{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
        FileId id{info.VolumeSerialNumber, {}};
        std::memcpy(id.number.data(), info.FileId.Identifier, id.number.size());
        return id;
    }
    // File systems without 128-bit ids (FAT, some network shares).
    BY_HANDLE_FILE_INFORMATION old{};
    if (!GetFileInformationByHandle(handle, &old)) return std::nullopt;
    FileId id{old.dwVolumeSerialNumber, {}};
    uint64_t index = (uint64_t(old.nFileIndexHigh) << 32) | old.nFileIndexLow;
    std::memcpy(id.number.data(), &index, sizeof index);
    return id;
}

bool isFile(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

Result<void> writeAll(void* handle, std::string_view path, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes at most 4 GiB at once; large writes go in 1 GiB pieces.
        DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : DWORD(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr))
            return fail(sys::lastError("write " + std::string(path)));
        // Nothing written without an error would loop for ever.
        if (written == 0) return fail(sys::systemError("write " + std::string(path), ERROR_WRITE_FAULT));
        bytes.remove_prefix(written);
    }
    return {};
}

}  // namespace zelq::files
