#include "core/portal.h"

#include "core/url.h"

namespace zelq {

std::string startAddress(std::string_view portal, std::string_view version, int64_t seconds) {
    std::string address(portal);
    address += "&v=";
    address += version;
    address += "&t=";
    address += std::to_string(seconds);
    return address;
}

bool sameOriginAddress(std::string_view a, std::string_view b) {
    auto x = parseUrl(a);
    auto y = parseUrl(b);
    return x && y && sameOrigin(*x, *y);
}

std::optional<std::string> webOrigin(std::string_view address) {
    auto url = parseUrl(address);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty() || !tcpPort(*url))
        return std::nullopt;
    std::string host;
    for (char c : url->host) host += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string origin = url->scheme + "://" + host;
    std::string port = canonicalPort(*url);
    if (port != (url->scheme == "http" ? "80" : "443")) origin += ":" + port;
    return origin;
}

bool isPortalDocument(std::string_view portal, std::string_view uri) { return sameOriginAddress(portal, uri); }

}  // namespace zelq
