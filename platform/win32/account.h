#pragma once
// The user accounts behind processes: this program's, and the desktop
// shell's, whose user the WebView2 runtime starts its browser processes as
// when the program runs elevated.
#include <optional>

#include "core/elevation.h"
#include "core/error.h"

namespace zelq::accounts {

// The user of this process's token.
[[nodiscard]] Result<Account> programAccount();

// The id (SID text, "S-1-5-...") of the user of this process's token; the
// error carries the system's code.
[[nodiscard]] Result<std::string> programSid();

// The user of a running process, by its id.
[[nodiscard]] Result<Account> processAccount(unsigned long pid);

// The user signed in to this process's session (Remote Desktop Services'
// view of it).
[[nodiscard]] Result<Account> sessionAccount();

// The user of the process that owns the desktop's shell window (Explorer),
// or the session's user when that process's token cannot be read; nullopt
// when there is no shell window.
[[nodiscard]] Result<std::optional<Account>> desktopAccount();

}  // namespace zelq::accounts
