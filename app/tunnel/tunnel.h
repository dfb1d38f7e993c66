#pragma once
// Tunnel control: the AmneziaWG client's locations, its installation and the
// connect/disconnect operations the page asks for.
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zelq {

std::string awgExe();
std::string confDir();
std::string confPath();

struct ClientOptions {
    // The installer program; empty for msiexec.exe in the system folder.
    std::string installer;
    // Where the package's private folder is made; empty for the system's
    // temporary folder. The program sets none.
    std::string packageParent;
    // The private folder's name; empty for a random one. The program sets none.
    std::function<std::string()> folderName;
};

// Installs the client from the built-in package when it is missing.
[[nodiscard]] Result<void> ensureClient(const ClientOptions& options = {});

[[nodiscard]] Result<void> connectWithConfig(std::string_view text);
struct ConnectOptions {
    // How the client is installed when it is missing.
    ClientOptions client;
    // The registry key under HKLM that lists the users' profile folders;
    // empty for the machine's own. The program sets none.
    std::string profileList;
};

// The same, with these options.
[[nodiscard]] Result<void> connectWithConfig(std::string_view text, const ConnectOptions& options);
[[nodiscard]] Result<void> disconnectTunnel();

// Page handlers: queue the work (one tunnel operation at a time, in arrival
// order) on a background task that ends in one event; answer "started".
std::string connectPage(std::string text);
std::string disconnectPage();

}  // namespace zelq
