#include "src/core/portal.h"

#include "src/core/url.h"

namespace zelq {

std::string startAddress(std::string_view portal, std::string_view version, int64_t seconds) {
    std::string address(portal);
    address += "&v=";
    address += version;
    address += "&t=";
    address += std::to_string(seconds);
    return address;
}

bool portalOrigin(std::string_view portal, std::string_view uri) {
    auto base = parseUrl(portal);
    auto other = parseUrl(uri);
    return base && other && sameOrigin(*base, *other);
}

}  // namespace zelq
