#pragma once
// HTTP GET on WinHTTP: our own redirect loop, proxies from the environment,
// gzip decoded while reading, TLS verified against the Windows store.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "src/core/error.h"

namespace zelq::http {

struct Stream;  // an open response; closed when its owner goes
struct StreamCloser { void operator()(Stream*) const; };

struct Response {
    int status = 0;
    std::unique_ptr<Stream, StreamCloser> body;
};

// One GET, redirects followed. Errors: "parse \"ADDR\": reason",
// "Get \"ADDR\": cause" (the password shown as "***").
Result<Response> get(std::string_view address);

// Read the next decoded bytes into buf (not empty); 0 means the body has
// ended. A body shorter than its announced length, or badly encoded, is an
// error ("unexpected EOF", "gzip: ...").
Result<std::size_t> read(Response& response, std::span<char> buf);

// The system's text for an error code, WinHTTP's own codes (12xxx) included:
// the text that request failures carry as their cause.
std::string systemMessage(uint32_t code);

}  // namespace zelq::http
