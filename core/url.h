#pragma once
// Address parsing for the HTTP client and origin checks.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zelq {

struct Url {
    std::string scheme;                   // lower-case
    std::optional<std::string> user;      // present when the address has userinfo; decoded
    std::optional<std::string> password;  // decoded
    std::string host;                     // without brackets for IPv6
    std::string port;                     // as written; empty when absent
    std::string path;                     // as written (may be empty)
    std::optional<std::string> query;     // without '?'
    std::optional<std::string> fragment;  // without '#'
    bool authority = false;               // "//" was written (the host may still be empty)
};

// Error message is the reason only (callers add "parse \"ADDR\": "); it
// never quotes a piece of a password.
Result<Url> parseUrl(std::string_view text);
std::string toString(const Url& url);
// The address with any password shown as "***".
std::string redacted(const Url& url);
// An address text as written (also scheme-relative, "//user:pw@host"), with
// any password in it shown as "***"; for texts that may not parse, and for
// passwords holding '?', '#' or '/'.
std::string redactedText(std::string_view text);
// A Location header value taken against the address it came from.
Result<Url> resolveReference(const Url& base, std::string_view reference);
// Same scheme, host and port (default ports filled in, host case-insensitive;
// "host." is another host).
bool sameOrigin(const Url& a, const Url& b);

// Proxies: a proxy variable's value as an address ("host:port" alone means
// http), nullopt when it cannot be used.
std::optional<Url> parseProxy(std::string_view value);
// Whether a request for target skips the proxy: always for "localhost" and
// loopback addresses, else when the no-proxy list (comma-separated hosts,
// domain suffixes, IP addresses, CIDR ranges, each with an optional port,
// or "*") names it.
bool bypassProxy(const Url& target, std::string_view noProxy);

// Path and query as sent on the request line ("/" when the path is empty),
// with bytes that may not appear there percent-encoded.
std::string requestTarget(const Url& url);
// Text in double quotes with quotes, backslashes and control bytes escaped,
// the way addresses appear in messages.
std::string quoted(std::string_view text);

}  // namespace zelq
