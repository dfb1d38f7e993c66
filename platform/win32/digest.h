#pragma once
// SHA-256 by the system's cryptography library (bcrypt.dll).
#include <string>
#include <string_view>

#include "core/error.h"

namespace zelq::digest {

// The digest of `bytes` in lower-case hex (64 digits).
[[nodiscard]] Result<std::string> sha256Hex(std::string_view bytes);

}  // namespace zelq::digest
