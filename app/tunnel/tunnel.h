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
// The same, installing the client with these options when it is missing.
[[nodiscard]] Result<void> connectWithConfig(std::string_view text, const ClientOptions& client);
[[nodiscard]] Result<void> disconnectTunnel();

// Page handlers: queue the work (one tunnel operation at a time, in arrival
// order) on a background task that ends in one event; answer "started".
std::string connectPage(std::string text);
std::string disconnectPage();

}  // namespace zelq
