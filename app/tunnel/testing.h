#pragma once
// The tunnel code's settings that only tests change: the program runs with
// the defaults. Only app/tunnel/ and tests include this header.
#include <functional>
#include <string>
#include <utility>

#include "app/events/installed.h"

namespace zelq {

struct TunnelOptions {
    // The installer program; empty for msiexec.exe in the system folder.
    std::string installer;
    // Where the package's private folder is made; empty for the system's
    // temporary folder.
    std::string packageParent;
    // The private folder's name; empty for a random one.
    std::function<std::string()> folderName;
    // The registry key under HKLM that lists the users' profile folders;
    // empty for the machine's own.
    std::string profileList;
};

// Every later ensureClient and connectWithConfig run with these; {} brings
// back the defaults. Safe from any thread.
inline void setTunnelOptions(TunnelOptions options) { installed<TunnelOptions>().set(std::move(options)); }
// The options in force.
inline TunnelOptions tunnelOptions() { return installed<TunnelOptions>().get(); }

}  // namespace zelq
