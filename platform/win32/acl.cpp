#include "platform/win32/acl.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <optional>

#include "platform/win32/handle.h"
#include "platform/win32/registry.h"
#include "platform/win32/sys.h"
#include "zelq/build_settings.h"

namespace zelq::acl {
namespace {

bool isDriveTop(const std::wstring& p) {
    auto drive = [&](size_t at) { return p.size() == at + 3 && p[at + 1] == L':' && p[at + 2] == L'\\'; };
    return drive(0) || (p.starts_with(L"\\\\?\\") && drive(4));
}

// The folder that holds `path`; "" above the top of a drive.
std::wstring parentOf(const std::wstring& path) {
    if (isDriveTop(path)) return {};
    size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut == 0) return {};
    std::wstring parent = path.substr(0, cut);
    if (isDriveTop(parent + L"\\")) return parent + L"\\";
    return parent;
}

// Development builds only: the test platform cannot hold access lists (it
// makes one up from the host's file modes and drops any that is set), so
// the test rig states a folder's list here, by the folder's path, in the
// machine's hive that only administrators write. A release build reads
// the file system alone.
std::optional<std::string> statedForTests(const std::wstring& folder) {
    if constexpr (releaseBuild) {
        return std::nullopt;
    } else {
        auto key = sys::RegistryKey::open(HKEY_LOCAL_MACHINE, L"Software\\ZELQ\\Test\\FolderAccess");
        auto text = key ? key->text(folder.c_str()) : std::nullopt;
        if (!text) return std::nullopt;
        return sys::narrow(*text);
    }
}

}  // namespace

Result<std::string> describe(void* handle) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD rc = GetSecurityInfo(static_cast<HANDLE>(handle), SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr,
                               &sd);
    if (rc != ERROR_SUCCESS) return fail(sys::systemError("access list", rc));
    LPWSTR text = nullptr;
    BOOL ok = ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, what, &text, nullptr);
    DWORD err = ok ? 0 : GetLastError();
    sys::LocalMemory sdOwner(sd), textOwner(text);
    if (!ok) return fail(sys::systemError("access list", err));
    return sys::narrow(text);
}

Result<void> checkFolder(const std::wstring& folder, FolderRole role) {
    std::string shown = sys::narrow(folder);
    sys::Handle h(CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return fail(sys::lastError("open " + shown));
    auto stated = statedForTests(folder);
    std::string sddl = stated ? *stated : ZELQ_TRY(describe(h.get()));
    if (auto who = othersCanWrite(sddl, role))
        return fail("folder " + shown + " can be changed by others than the administrators: " + *who);
    return {};
}

Result<void> checkFoldersOf(const std::wstring& file, int codeLevels) {
    std::wstring folder = parentOf(file);
    for (int level = 0; !folder.empty(); ++level, folder = parentOf(folder))
        ZELQ_TRY(checkFolder(folder, level < codeLevels ? FolderRole::holdsCode : FolderRole::leadsToCode));
    return {};
}

}  // namespace zelq::acl
