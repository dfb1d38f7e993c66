#pragma once
// The known folders: the user's and the system's temporary folders, the
// 64-bit program-files folder, the roaming folder and the profile folder of
// the user this process runs as. Paths are UTF-8, without checks of what
// lies there (platform/win32/files.h holds and makes what is inside).
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zelq::files {

// The user's temporary folder without its trailing backslash (kept for a
// drive root such as "C:\"); empty when the system reports none.
std::string tempDir();

// The 64-bit program-files folder from the system's known-folder store (not
// from the environment, which the user of an elevated process controls);
// nullopt when the store cannot be read.
std::optional<std::string> programFilesDir();

// The user's roaming application data folder as the user's known-folder
// store names it: the user's own to change, so only a hint; nullopt when the
// store cannot be read.
std::optional<std::string> roamingDir();

// The system's own temporary folder (the Temp folder in the Windows folder,
// from the system, not from the environment); users may make folders there
// but not enter other users' ones.
std::string systemTempDir();

// The profile folder of the user this process runs as, from the machine's
// profile list (HKLM, which only administrators write), never from the
// environment or the user's known-folder store; "profile folder: reason".
[[nodiscard]] Result<std::string> profileDir(
    std::string_view profileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList");

}  // namespace zelq::files
