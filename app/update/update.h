#pragma once
// Self-update: download a new build, verify its signer, swap the program file
// and restart.
#include <string>
#include <string_view>

#include "core/error.h"

namespace zelq {

// The update itself, as the page handler's task runs it: returns only on
// failure; on success the process ends with status 0. One update at a time
// is the page handler's to keep (they share the ".new" and ".old" files).
// The download is bounded (app/update/limits.h): "download too large: more
// than 268435456 bytes", "download timed out after 30 min".
[[nodiscard]] Result<void> selfUpdate(std::string_view address);

// Page handler: starts the update on a background task (a second one while
// one runs is refused with the error event "update already in progress");
// answers "started".
std::string updatePage(std::string address);

// Called on the way out of the process: returns once no swap is half done,
// and keeps any later swap from beginning.
void waitForSwap();

}  // namespace zelq
