#pragma once
// Self-update: download a new build, verify its signer, swap the program file
// and restart.
#include <string>
#include <string_view>

#include "src/core/error.h"

namespace zelq {

// Returns only on failure; on success the process ends with status 0.
Result<void> selfUpdate(std::string_view address);

// Page handler: starts the update on a background task (a second one while
// one runs is refused with an error event); answers "started".
std::string updatePage(std::string address);

// Called on the way out of the process: returns once no swap is half done.
void waitForSwap();

}  // namespace zelq
