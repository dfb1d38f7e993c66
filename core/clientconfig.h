#pragma once
// What the AmneziaWG client would read in a configuration text, where the
// elevated program must know before it hands the text on.
#include <optional>
#include <string_view>

namespace zelq {

// The first of the keys PreUp, PostUp, PreDown and PostDown (spelled so) that
// the client's parser would read in the text, in any section; nothing when
// the text holds none. The client's tunnel service runs their values as
// commands, as Local System, when an administrator has turned script
// execution on.
//
// Read as the client reads keys: the text taken as UTF-8, and again as
// UTF-16 in either byte order (the client tries those when the text does
// not parse as it is); lines split at "\n", each cut at its first "#", the
// key the part before the first "=", Unicode white space trimmed from both
// ends, compared in Unicode lower case.
[[nodiscard]] std::optional<std::string_view> scriptHook(std::string_view text);

}  // namespace zelq
