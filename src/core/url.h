#pragma once
// Address parsing for the HTTP client and origin checks.
#include <optional>
#include <string>
#include <string_view>

#include "src/core/error.h"

namespace zelq {

struct Url {
    std::string scheme;                   // lower-case
    std::optional<std::string> user;      // present when the address has userinfo
    std::optional<std::string> password;
    std::string host;                     // without brackets for IPv6
    std::string port;                     // as written; empty when absent
    std::string path;                     // as written (may be empty)
    std::optional<std::string> query;     // without '?'
    std::optional<std::string> fragment;  // without '#'
};

// Error message is the reason only (callers add "parse \"ADDR\": ").
Result<Url> parseUrl(std::string_view text);
std::string toString(const Url& url);
// The address with any password shown as "***".
std::string redacted(const Url& url);
// A Location header value taken against the address it came from.
Result<Url> resolveReference(const Url& base, std::string_view reference);
// Same scheme, host and port (default ports filled in, host case-insensitive,
// a trailing dot ignored).
bool sameOrigin(const Url& a, const Url& b);

}  // namespace zelq
