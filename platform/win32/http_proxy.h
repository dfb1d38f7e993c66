#pragma once
// The way out for a request: directly, or through the http or https proxy
// named by the environment (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, read once per
// process). The system's proxy settings are never used.
#include "core/error.h"
#include "core/url.h"
#include "platform/win32/winhttp_api.h"

namespace zelq::http {

struct Route {
    HINTERNET session = nullptr;  // lives as long as the process
    const Url* proxy = nullptr;   // the proxy the request goes through; null when direct
};

// The route for an http or https address. Errors are the cause only
// ("unsupported proxy scheme \"socks5\"", or the system's message).
[[nodiscard]] Result<Route> chooseRoute(const Url& target);

}  // namespace zelq::http
