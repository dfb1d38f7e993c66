#pragma once
// Read-only data built into the running program file.
#include <string_view>

#include "core/error.h"

namespace zelq::res {

// The bytes of the RCDATA resource with this name in the running program;
// they live as long as the process.
[[nodiscard]] Result<std::string_view> programData(std::string_view name);

}  // namespace zelq::res
