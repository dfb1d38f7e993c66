#pragma once
// Address parsing for the HTTP client and origin checks.
#include <cstdint>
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
// The port of an http or https address as a canonical number text (leading
// zeros dropped), the scheme's default when none is written; for other
// schemes the port as written.
std::string canonicalPort(const Url& url);
// The TCP port a request to an http or https address goes to; nullopt when
// the port written is 0 or past 65535, and for other schemes.
std::optional<uint16_t> tcpPort(const Url& url);

// Path and query as sent on the request line ("/" when the path is empty),
// with bytes that may not appear there percent-encoded.
std::string requestTarget(const Url& url);

}  // namespace zelq
