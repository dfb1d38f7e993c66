#include "core/elevation.h"

namespace zelq {

std::optional<std::string> browserAccountProblem(const Account& program, const std::optional<Account>& desktop) {
    if (!desktop || desktop->sid.empty() || desktop->sid == program.sid) return std::nullopt;
    return "the browser would run as " + desktop->name + ", the desktop's user, who cannot use the profile of " +
           program.name + ", the account this program runs as (elevated with another account's sign-in, or under "
           "administrator protection); start it from the desktop session of an administrator who approves the "
           "prompt themself";
}

}  // namespace zelq
