#pragma once
// System basics every adapter shares: text conversion at the UTF-16 boundary,
// system messages and the error shapes built from them, environment values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zelq::sys {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for an error code: US English first, else the default
// language, trailing line breaks removed; "winapi error #N" when there is none.
std::string systemMessage(uint32_t code);

// "op path: message", e.g. "open C:\x\y: Access is denied."
Error opError(std::string_view op, std::string_view path, uint32_t code);
// "rename old new: message"
Error renameError(std::string_view from, std::string_view to, uint32_t code);
// "fork/exec path: message"
Error execError(std::string_view path, uint32_t code);

// Environment value; nullopt when the variable is unset.
std::optional<std::string> getEnv(std::string_view name);

}  // namespace zelq::sys
