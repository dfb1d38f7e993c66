#pragma once
// Where the user's own folders begin. The program runs elevated for a user
// whose processes can plant links in that user's folders, but not above
// them: links at or above the profile folder are an administrator's (a moved
// C:\Users, a profile on a mounted volume), links below it may be anyone's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zelq {

// A profile path as the machine's profile list stores it, with
// %SystemDrive% and %SystemRoot% (any case) taken from the system folder
// given, not from an environment the user sets. Nothing when it names any
// other variable, or is not absolute once expanded.
[[nodiscard]] std::optional<std::string> expandProfilePath(std::string_view stored, std::string_view systemRoot);

// The elements of `path` below `root`, both cleaned and compared without
// regard to ASCII case; nothing when `path` is not strictly below `root`, or
// when either is not a path on a drive ("C:\..."): a share or a device path.
[[nodiscard]] std::optional<std::vector<std::string>> elementsBelow(std::string_view root, std::string_view path);

// The user's roaming application data folder as elements below the profile
// folder `profile` (from the machine's profile list). `known` is the folder
// the user's known-folder store names (empty when it could not be read); the
// store is in the user's own hive, so it counts only when it lies below the
// profile folder; without it, the default AppData\Roaming. Anywhere else (a
// share, another drive, the profile folder itself) is refused, naming both.
[[nodiscard]] Result<std::vector<std::string>> roamingBelowProfile(std::string_view profile, std::string_view known);

}  // namespace zelq
