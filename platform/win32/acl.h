#pragma once
// Access lists of files and folders, read for the decisions of core/access.h.
#include <string>

#include "core/access.h"
#include "core/error.h"

namespace zelq::acl {

// The owner and access list of the object behind `handle` (opened with
// READ_CONTROL) in the system's text form (SDDL).
[[nodiscard]] Result<std::string> describe(void* handle);

// Refuses the folder at the absolute path `folder` when an account other
// than SYSTEM, Administrators and TrustedInstaller can change it in the way
// its role forbids. The error names the folder and who can.
[[nodiscard]] Result<void> checkFolder(const std::wstring& folder, FolderRole role);

// Every folder from the one holding `file` up to the top of its drive:
// `codeLevels` of them (the file's own folder first) hold code, the rest
// lead to it. `file` is a final path (no links on the way).
[[nodiscard]] Result<void> checkFoldersOf(const std::wstring& file, int codeLevels);

}  // namespace zelq::acl
