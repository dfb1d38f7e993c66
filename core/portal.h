#pragma once
// The portal address and what it decides: where the window starts and which
// documents may call the program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelq {

// portal + "&v=" + version + "&t=" + seconds since 1970 (UTC), in decimal.
std::string startAddress(std::string_view portal, std::string_view version, int64_t seconds);

// True when the document at `uri` has the portal's origin: scheme, host and
// port compared parsed, never as text. An address that does not parse has no
// origin and never matches.
bool isPortalDocument(std::string_view portal, std::string_view uri);
// The same test for any two addresses.
bool sameOriginAddress(std::string_view a, std::string_view b);
// The origin of an http or https address as a document's location.origin
// spells it: scheme "://" host, then ":" port unless it is the scheme's
// default. nullopt for other addresses (about:blank, data:, file:) and for
// addresses that do not parse.
std::optional<std::string> webOrigin(std::string_view address);

}  // namespace zelq
