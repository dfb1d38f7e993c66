#pragma once
// Proxy rules of the environment: the values of HTTP_PROXY and HTTPS_PROXY,
// and which targets the NO_PROXY list sends directly.
#include <optional>
#include <string_view>

#include "core/url.h"

namespace zelq {

// A proxy variable's value as an address ("host:port" alone means http),
// nullopt when it cannot be used.
std::optional<Url> parseProxy(std::string_view value);
// Whether a request for target skips the proxy: always for "localhost" and
// loopback addresses, else when the no-proxy list (comma-separated hosts,
// domain suffixes, IP addresses, CIDR ranges, each with an optional port,
// or "*") names it.
bool bypassProxy(const Url& target, std::string_view noProxy);

}  // namespace zelq
