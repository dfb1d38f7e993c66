#include "platform/win32/folders.h"

#include <windows.h>
#include <shlobj.h>

#include "core/paths.h"
#include "core/profile.h"
#include "platform/win32/account.h"
#include "platform/win32/dll.h"
#include "platform/win32/handle.h"
#include "platform/win32/registry.h"
#include "platform/win32/sys.h"

namespace zelq::files {

std::string tempDir() {
    // GetTempPath2W (Windows 11, later Windows 10 builds) gives SYSTEM a private folder.
    static constexpr sys::Symbol<DWORD(WINAPI*)(DWORD, LPWSTR)> getTempPath2{"GetTempPath2W"};
    static const auto get2 = sys::Dll::mapped(L"kernel32.dll").get(getTempPath2).value_or(nullptr);
    auto got = sys::grownText([](wchar_t* buf, unsigned long size) {
        return get2 ? get2(size, buf) : GetTempPathW(size, buf);
    });
    if (!got) return {};
    std::wstring_view dir = *got;
    bool driveRoot = dir.size() == 3 && dir[1] == L':' && isSeparator(dir[2]);
    return sys::narrow(driveRoot ? dir : trimTrailingSeparators(dir));
}

namespace {

// A folder from the system's known-folder store, without making or checking it.
std::optional<std::string> knownFolder(const GUID& id) {
    // shell32 only from the system folder, and only when first needed.
    static constexpr sys::Symbol<HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*)> getKnownFolderPath{
        "SHGetKnownFolderPath"};
    static const auto get = sys::keptSystemFunction(L"shell32.dll", getKnownFolderPath);
    if (!get) return std::nullopt;
    PWSTR found = nullptr;
    HRESULT hr = get(id, KF_FLAG_DONT_VERIFY, nullptr, &found);
    sys::CoTaskMemory owner(found);
    if (FAILED(hr) || !found || !*found) return std::nullopt;
    return sys::narrow(found);
}

}  // namespace

std::optional<std::string> programFilesDir() {
    // FOLDERID_ProgramFiles
    static constexpr GUID kProgramFiles{0x905e63b6, 0xc1bf, 0x494e, {0xb2, 0x9c, 0x65, 0xb7, 0x32, 0xd3, 0xd2, 0x1a}};
    return knownFolder(kProgramFiles);
}

std::optional<std::string> roamingDir() {
    // FOLDERID_RoamingAppData
    static constexpr GUID kRoamingAppData{0x3eb685db, 0x65f9, 0x4cf6, {0xa0, 0x3a, 0xe3, 0xef, 0x65, 0x72, 0x9f, 0x3d}};
    return knownFolder(kRoamingAppData);
}

std::string systemTempDir() {
    auto windows = sys::windowsDirectory();
    if (!windows) return {};
    std::wstring dir = *windows;
    if (!dir.empty() && !isSeparator(dir.back())) dir += L'\\';
    return sys::narrow(dir + L"Temp");
}

Result<std::string> profileDir(std::string_view profileList) {
    auto sid = accounts::programSid();
    if (!sid) return fail(sys::systemError("profile folder", sid.error().code()));
    std::wstring key = sys::widen(profileList) + L"\\" + sys::widen(*sid);
    auto entry = sys::RegistryKey::open(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY);
    if (!entry) return fail("profile folder: the machine's profile list has no entry for this user");
    auto stored = entry->storedText(L"ProfileImagePath");
    if (!stored) return fail("profile folder: the machine's profile list names no folder for this user");
    auto windows = sys::windowsDirectory();
    if (!windows) return fail(sys::systemError("profile folder", windows.error().code()));
    auto expanded = expandProfilePath(sys::narrow(*stored), sys::narrow(*windows));
    if (!expanded) return fail("profile folder: the machine's profile list names " + sys::narrow(*stored));
    return *expanded;
}

}  // namespace zelq::files
