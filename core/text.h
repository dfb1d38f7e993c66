#pragma once
#include <string_view>

namespace zelq {

// True when the UTF-8 text holds nothing but Unicode white space (or nothing).
// Bytes that are not valid UTF-8 count as content.
bool isBlank(std::string_view utf8);

}  // namespace zelq
