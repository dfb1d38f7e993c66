#pragma once
// Whether the browser can use this program's profile when the program runs
// elevated. With the program elevated, the WebView2 runtime does not start its
// browser processes with the program's token: it de-elevates them by starting
// them through the desktop shell, so they run as the shell's user. When that
// is the same account (the desktop user approved the elevation prompt for
// themself), the browser can use the profile in the program's %AppData%. When
// it is another account (credentials of another administrator typed into the
// prompt, Windows' administrator protection, a service or scheduled task
// running as another user), the browser cannot read or write that profile and
// the runtime fails with its own "can't read and write to its data directory"
// dialog.
#include <optional>
#include <string>

namespace zelq {

struct Account {
    std::string sid;   // "S-1-5-21-…": what decides
    std::string name;  // "DOMAIN\user": what a person reads
};

// nullopt when the browser can run for this program, else the one-line reason.
// An unknown desktop user (no shell, or its account cannot be read) is no
// reason to refuse: the check only speaks when it knows.
[[nodiscard]] std::optional<std::string> browserAccountProblem(const Account& program,
                                                               const std::optional<Account>& desktop);

}  // namespace zelq
