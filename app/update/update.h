#pragma once
// Self-update: download a new build, verify its signer, swap the program file
// and restart.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win32/http.h"
#include "core/error.h"
#include "zelq/build_settings.h"

namespace zelq {

struct UpdateOptions {
    // Subject common name the download must be signed by.
    std::string_view signer = updateSigner;
    // Runs once the running file has been moved aside, before the new one is
    // moved in; an error it returns counts as a failed move-in, and the
    // running file is moved back. The program sets none.
    std::function<Result<void>()> betweenRenames;
    // How long the download may go without a byte from the server.
    std::chrono::milliseconds stallLimit = http::defaultStallLimit;
    // Runs once the new file is at the program path, just before it is
    // started, while the file is still held against changes. The program sets
    // none.
    std::function<void(const std::string& program)> beforeStart;
};

// Returns only on failure; on success the process ends with status 0.
// A call while another update runs fails with "update already in progress".
// The download is bounded (app/update/limits.h): "download too large: more
// than 268435456 bytes", "download timed out after 30 min".
[[nodiscard]] Result<void> selfUpdate(std::string_view address, const UpdateOptions& options = {});

// Page handler: starts the update on a background task (a second one while
// one runs is refused with an error event); answers "started".
std::string updatePage(std::string address);

// Called on the way out of the process: returns once no swap is half done,
// and keeps any later swap from beginning.
void waitForSwap();

}  // namespace zelq
