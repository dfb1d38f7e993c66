// The answer to a page call, with the origin check in front of it: no handler
// runs for a document whose origin is refused, and a document is allowed only
// when a reader of this target's own finds the portal's scheme, host and port
// in its address (the way a browser reads one). Every handler that runs got
// the right number of texts; every answer is settled by a script-safe reply.
#include <algorithm>

#include "fuzz.h"
#include "core/pagebridge.h"
#include "core/portal.h"

namespace {

struct Portal {
    const char* address;
    const char* scheme;
    const char* host;
    unsigned port;
};
const Portal portals[] = {
    {"https://portal.example/app?zelqapp=1", "https", "portal.example", 443},
    {"http://127.0.0.1:8780/?zelqapp=1", "http", "127.0.0.1", 8780},
};

std::string lowered(std::string_view s) {
    std::string out;
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    return out;
}

// Whether a browser would give the document at uri the portal's origin.
bool browserSameOrigin(const Portal& portal, std::string_view uri) {
    size_t colon = uri.find(':');
    if (colon == std::string_view::npos || lowered(uri.substr(0, colon)) != portal.scheme) return false;
    std::string_view rest = uri.substr(colon + 1);
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
    // A browser ends the authority at a backslash too.
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    if (size_t c = authority.find(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (lowered(host) != portal.host) return false;
    if (port.empty()) return portal.port == (std::string_view(portal.scheme) == "https" ? 443u : 80u);
    unsigned long n = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + unsigned(c - '0');
        if (n > 65535) return false;
    }
    return n == portal.port;
}

bool scriptSafe(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '<' || c == '>' || c == '&') return false;
        if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) return false;
    }
    return fuzz::validUtf8(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::text(data, size);
    if (input.empty()) return 0;
    const Portal& portal = portals[static_cast<unsigned char>(input[0]) & 1];
    auto parts = fuzz::split(input);
    // "|uri|message"; a single text is a message from the portal's own page.
    std::string_view uri = parts.size() >= 2 ? parts[0] : std::string_view(portal.address);
    std::string_view message = parts.size() >= 2 ? input.substr(2 + uri.size()) : parts[0];

    bool allowed = zelq::isPortalDocument(portal.address, uri);
    if (allowed)
        fuzz::check(browserSameOrigin(portal, uri), "only a document of the portal's origin may call", {portal.address, uri});

    struct Call {
        std::string name;
        size_t args;
    };
    std::vector<Call> calls;
    auto handler = [&calls](std::string name) {
        return [&calls, name](std::vector<std::string> args) {
            calls.push_back({name, args.size()});
            return std::string("started");
        };
    };
    const zelq::PageFunction functions[] = {
        {"__zelq_vpn_connect", 1, handler("__zelq_vpn_connect")},
        {"__zelq_vpn_disconnect", 0, handler("__zelq_vpn_disconnect")},
        {"__zelq_update", 1, handler("__zelq_update")},
    };
    auto reply = zelq::answerPageCall(functions, allowed, message);

    if (!allowed) {
        fuzz::check(calls.empty(), "no handler runs for a refused origin", {uri, message});
        fuzz::check(!reply || (!reply->ok && reply->value == zelq::refusedOrigin), "a refused origin gets the refusal",
                    {uri, message});
    }
    fuzz::check(calls.size() <= 1, "one handler at most per call", {message});
    if (!calls.empty()) {
        fuzz::check(reply && reply->ok && reply->value == "started", "a handler that ran answers the call", {message});
        const auto* fn = std::ranges::find(functions, calls[0].name, &zelq::PageFunction::name);
        fuzz::check(calls[0].args == fn->arity, "a handler gets exactly its number of texts", {message});
    } else if (reply) {
        fuzz::check(!reply->ok, "a call without a handler is rejected", {message});
    }
    // The document's own check in the page agrees with the host's: a
    // document passes it exactly when the host would send it the script.
    auto origin = zelq::webOrigin(uri);
    auto portalWebOrigin = zelq::webOrigin(portal.address);
    if (origin)
        fuzz::check((*origin == *portalWebOrigin) == allowed, "the page's origin test agrees with the host's",
                    {portal.address, uri, *origin});
    std::string guarded = zelq::documentGuard(uri, "S");
    std::string_view test = origin ? "if (window.location.origin === \"" : "if (window.location.href === \"";
    fuzz::check(guarded.starts_with(test) && guarded.ends_with("\") { S }"), "the guard wraps the script unchanged",
                {uri, guarded});
    fuzz::check(scriptSafe(std::string_view(guarded).substr(test.size(), guarded.size() - test.size() - 8)),
                "the guard's address holds no raw control byte, <, >, &, U+2028 or U+2029", {uri, guarded});
    if (reply) {
        std::string script = zelq::replyScript(*reply);
        std::string_view head = "window.__zelq_bridge && window.__zelq_bridge.settle(\"";
        fuzz::check(script.starts_with(head) && script.ends_with("\")"), "the reply script settles one call", {script});
        fuzz::check(scriptSafe(std::string_view(script).substr(head.size())),
                    "the reply's texts hold no raw control byte, <, >, &, U+2028 or U+2029", {message, script});
    }
    return 0;
}
