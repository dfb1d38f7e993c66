#pragma once
// HTTP GET on WinHTTP: our own redirect loop, proxies from the environment,
// gzip decoded while reading, TLS verified against the Windows store.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include <memory>

namespace zelq::http {

struct Stream;  // an open response; closed when its owner goes
struct Close {
    void operator()(Stream* s) const;
};
using Body = std::unique_ptr<Stream, Close>;

struct Response {
    int status = 0;
    Body body;
};

inline constexpr std::chrono::milliseconds defaultStallLimit{120'000};

struct Options {
    // Once the request is sent, the server going this long without sending
    // a byte ends the request ("timeout awaiting response headers: ...") or
    // the body read ("body read timed out: ..."). A peer that died without
    // closing the connection would otherwise be waited for for ever.
    std::chrono::milliseconds stallLimit = defaultStallLimit;
    // The request and every read of its body end by then: each wait is cut
    // to the time left, and once it has passed the request or read fails
    // with deadlinePassed. A server that sends a byte now and then never
    // meets the stall limit.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

inline constexpr std::string_view deadlinePassed = "deadline passed";

// Whether the request or read failed because the deadline had passed.
bool pastDeadline(const Error& error);

// One GET, redirects followed. Errors: "parse \"ADDR\": reason",
// "Get \"ADDR\": cause" (the password shown as "***").
Result<Response> get(std::string_view address, const Options& options = {});

// Read decoded bytes into buf (not empty) until it is full or the body ends;
// 0 means the body has ended. A body shorter than its announced length, badly
// encoded, stalled or past the deadline is an error ("unexpected EOF", "gzip:
// ...", "body read timed out: ...", deadlinePassed), reported once the bytes
// before it have been returned, and again by every later read.
Result<std::size_t> read(Response& response, std::span<char> buf);

}  // namespace zelq::http
