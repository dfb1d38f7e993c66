#pragma once
// Windows path texts, built and cleaned as text only: no folder is consulted.
#include <initializer_list>
#include <string>
#include <string_view>

namespace zelq {

// Lexical clean-up: forward slashes become backslashes, repeated separators
// collapse, "." and ".." are resolved as text. A drive ("C:") or UNC prefix
// ("\\host\share", "\\?\C:") is kept as it is; ".." never climbs above a root.
std::string cleanPath(std::string_view path);

// Joins the non-empty parts with a backslash (none added after a part that
// already ends in a separator), then cleans the result. All parts empty: "".
std::string joinPath(std::initializer_list<std::string_view> parts);

}  // namespace zelq
