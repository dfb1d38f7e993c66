#pragma once
// Tunnel control: the AmneziaWG client's locations, its installation and the
// connect/disconnect operations the page asks for.
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zelq {

std::string awgExe();
std::string confDir();
std::string confPath();

// Installs the client from the built-in package when it is missing.
[[nodiscard]] Result<void> ensureClient();

// Stores the configuration text and installs the tunnel service from it,
// installing the client first when it is missing.
[[nodiscard]] Result<void> connectWithConfig(std::string_view text);
[[nodiscard]] Result<void> disconnectTunnel();

// Page handlers: queue the work (one tunnel operation at a time, in arrival
// order) on a background task that ends in one event; answer "started".
std::string connectPage(std::string text);
std::string disconnectPage();

// Waits until the tunnel operation that is running, if any, has finished its
// client commands, and keeps any other from starting: for a process that
// ends on its own accord, so that it leaves no tunnel half made (an old one
// removed, the new one not yet installed). Its event is not delivered.
void waitForTunnel();
// From now on tunnel calls fail at once with the error `refusal`; returns
// true once no tunnel operation runs or waits (the last one's event is on
// its way to the page, queued before anything the caller queues next).
// Past `limit` the pause is lifted again and false is returned.
[[nodiscard]] bool pauseTunnel(std::string refusal, std::chrono::milliseconds limit);
// Tunnel calls run again.
void resumeTunnel();

}  // namespace zelq
