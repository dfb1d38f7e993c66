#include "platform/win32/identity.h"

#include <windows.h>

#include <cstring>

#include "platform/win32/handle.h"
#include "platform/win32/sys.h"

namespace zelq::identity {
namespace {

Result<std::wstring> finalPathAs(void* handle, DWORD volumeName) {
    auto path = sys::grownText([&](wchar_t* buf, unsigned long size) {
        return GetFinalPathNameByHandleW(handle, buf, size, FILE_NAME_NORMALIZED | volumeName);
    });
    if (!path) return fail(wrap(path.error(), "final path"));
    return path;
}

}  // namespace

Result<std::wstring> finalPath(void* handle) { return finalPathAs(handle, VOLUME_NAME_DOS); }

Result<std::wstring> devicePath(void* handle) { return finalPathAs(handle, VOLUME_NAME_NT); }

std::wstring usualForm(const std::wstring& final) {
    if (final.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + final.substr(8);
    if (final.starts_with(L"\\\\?\\")) return final.substr(4);
    return final;
}

std::wstring plainWhereSame(const std::wstring& final) {
    std::wstring plain = usualForm(final);
    if (plain == final || plain.size() >= MAX_PATH) return final;
    auto full = sys::grownText([&](wchar_t* buf, unsigned long size) {
        return GetFullPathNameW(plain.c_str(), size, buf, nullptr);
    });
    return full && *full == plain ? plain : final;
}

std::wstring plainPath(const std::wstring& path) {
    auto full = sys::grownText([&](wchar_t* buf, unsigned long size) {
        return GetFullPathNameW(path.c_str(), size, buf, nullptr);
    });
    if (!full) return path;
    auto lng = sys::grownText([&](wchar_t* buf, unsigned long size) {
        return GetLongPathNameW(full->c_str(), buf, size);
    });
    return lng ? *lng : *full;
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

bool sameFile(const std::wstring& a, const std::wstring& b) {
    auto id = [](const std::wstring& p) -> std::optional<FileId> {
        sys::Handle h(CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return h ? fileId(h.get()) : std::nullopt;
    };
    auto ia = id(a), ib = id(b);
    return ia && ib && *ia == *ib;
}

Result<void> checkOneName(void* handle, std::string_view op, std::string_view path) {
    std::string context = std::string(op) + " " + std::string(path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return fail(sys::lastError(context));
    if (info.nNumberOfLinks > 1) return fail(context + ": refused, the file has other names (hard links)");
    return {};
}

}  // namespace zelq::identity
