#pragma once
// Page bridge: page functions exposed to the portal page and the event
// channel back to it.
#include <functional>
#include <map>
#include <string>

namespace zelq {

// An event record: "op", "status" and, on failure, "error".
using Event = std::map<std::string, std::string>;

// Compact JSON with sorted keys and script-safe escapes.
std::string eventJson(const Event& event);

// Hands the record to the page's window.__zelq_vpn_event; safe from any thread,
// returns at once.
void emitEvent(const Event& event);

// Runs work on a background task of its own.
void startTask(std::function<void()> work);

}  // namespace zelq
