#pragma once
// The page bridge's window-free parts: event records and the script that
// delivers them, the script that gives each document its page functions, and
// the answer to a call that a document posts.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace zelq {

// An event record: "op", "status" and, on failure, "error".
using Event = std::map<std::string, std::string>;

// The record of an operation that ended well: {"op": op, "status": "ok"}.
Event succeeded(std::string_view op);
// The record of one that failed: {"op": op, "status": "error", "error": its message}.
Event failed(std::string_view op, const Error& error);

// Compact JSON with sorted keys and script-safe escapes.
std::string eventJson(const Event& event);
// Hands the JSON record to the page's receiver when the page defines one.
std::string eventScript(std::string_view json);

// The script wrapped so that it runs only in a document of audience's origin
// (for an address without a web origin, such as about:blank, only in a
// document at that very address), checked by the document itself when the
// script runs. A script handed to the browser after a navigation has started
// runs in the document being loaded, which the host cannot check beforehand.
std::string documentGuard(std::string_view audience, std::string_view script);

// The way back into the page: dispatch queues a task for the main thread and
// may be called from any thread; evaluate runs a script in the page and is
// called on the main thread only.
struct Channel {
    std::function<void(std::function<void()>)> dispatch;
    std::function<void(std::string_view script)> evaluate;
};

// Queues the script for the main thread; returns at once. Without a channel
// (no page yet) the script is dropped.
void sendScript(const Channel& channel, std::string script);

// A native function on the page's window object: a fixed number of text
// arguments and a handler that runs on the main thread and answers at once.
using PageHandler = std::function<std::string(std::vector<std::string> args)>;
struct PageFunction {
    std::string name;
    size_t arity = 0;
    PageHandler handler;
};

// The script added to every document for one page function.
std::string pageFunctionScript(std::string_view name);

// How a call is settled: resolved (ok) or rejected, with a plain string.
struct Reply {
    std::string id;
    bool ok = false;
    std::string value;
};

inline constexpr std::string_view refusedOrigin = "origin not allowed";
inline constexpr std::string_view malformedCall = "malformed call";

// A real call is a few hundred bytes and a handful of values. A longer message
// is dropped unread, without a reply (no call id has been read); one with
// more values is refused as malformed after a count of them, unparsed.
inline constexpr size_t maxMessageBytes = 64 * 1024;
// The same cap on the message as the browser hands it over, in UTF-16 code
// units, before it is converted: each unit becomes at least one byte of
// UTF-8, so a longer one could not fit maxMessageBytes either.
inline constexpr size_t maxMessageUnits = maxMessageBytes;
inline constexpr size_t maxCallValues = 256;
inline constexpr std::string_view arityMismatch = "function arguments mismatch";

// The call's arguments as texts: exactly `arity` of them, each a JSON string
// or null (the empty text).
Result<std::vector<std::string>> decodeArgs(const std::vector<json::Value>& args, size_t arity);

// Answers one message that a document posted: runs the named function's
// handler when the document may call and the arguments fit. nullopt when the
// message is no bridge call, so there is nothing to settle, and for a message
// over maxMessageBytes. A document that may not call is refused after a
// read of the call id alone, which must be the message's first member (as
// the page functions post it); the rest of its message is never parsed.
std::optional<Reply> answerPageCall(std::span<const PageFunction> functions, bool originAllowed,
                                    std::string_view message);

// The message the page script posts once from each top-level document as
// it is created: {"zelq":"hello"}, as the browser hands it over in JSON.
inline constexpr std::string_view helloMessage = R"({"zelq":"hello"})";
bool isHello(std::string_view message);

// The script that settles the call in the page.
std::string replyScript(const Reply& reply);

}  // namespace zelq
