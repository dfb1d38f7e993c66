#pragma once
// Who may change a folder, judged from its security descriptor in the
// system's text form (SDDL: "O:owner G:group D:flags(ace)(ace)..."). The
// program runs code from a few folders (the WebView2 runtime's); code there
// must be beyond the reach of every account but the system, the
// administrators and the system's installer service.
#include <optional>
#include <string>
#include <string_view>

namespace zelq {

enum class FolderRole {
    // The folder holds code that runs: nobody else may add, change, rename or
    // remove anything in it, or in what inherits its access list.
    holdsCode,
    // A folder on the way to one: nobody else may rename or remove what is in
    // it, rename the folder itself, or change its access list.
    leadsToCode,
};

// Why an account other than SYSTEM, Administrators and TrustedInstaller can
// change the folder in the way its role forbids, or nothing when none can.
// Denying entries are not weighed (a grant counts even where a denial might
// take it back), so the answer errs on the side of "writable". A text that
// cannot be read counts as writable, with a reason that says so.
std::optional<std::string> othersCanWrite(std::string_view sddl, FolderRole role);

// What an access list that lets in SYSTEM and the Administrators only is for.
enum class AdminsOnly {
    folder,  // a folder: full access, passed on to what is made inside
    file,    // a file: full access
    object,  // a kernel object (a pipe, a mutex): all access
};

// The security descriptor (SDDL) of such an object: a protected access list,
// so nothing comes from a parent, with SYSTEM's and the Administrators'
// entries only. No owner is named: the creator's token decides it.
std::string adminsOnlySddl(AdminsOnly what);

// The security descriptor (SDDL) that the elevated program gives a file it
// makes to hold a secret of the user `userSid` ("S-1-5-21-..."): a protected
// access list, so nothing comes from the folder, whose list the user
// decides; full access for SYSTEM and the Administrators, reading only for
// that user, nobody else. No owner is named: the creator's token decides it.
std::string secretFileSddl(std::string_view userSid);

}  // namespace zelq
