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

bool portalOrigin(std::string_view portal, std::string_view uri) { return sameOriginAddress(portal, uri); }

}  // namespace zelq
