// Address parsing, resolving and redaction.
// - Any text: a parsed address prints back to the same parts; a resolved
//   Location does too; a request target never holds a byte that would split
//   or bend the request line; proxy and no-proxy readers take anything.
// - "|scheme|user|password|rest" builds scheme://user:password@rest (or
//   //user:password@rest): every message text that the HTTP client builds
//   from it is the same when each letter, digit and mark of the password is
//   swapped for another of its kind, so no piece of a password reaches one,
//   not even of one made of punctuation alone.
#include "fuzz.h"
#include "core/proxy.h"
#include "core/text.h"
#include "core/url.h"

namespace {

using zelq::Url;

bool sameParts(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.user == b.user && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment &&
           a.authority == b.authority;
}

void checkPrintsBack(const Url& url, std::string_view input) {
    std::string text = zelq::toString(url);
    auto back = zelq::parseUrl(text);
    // Two forms have no text of their own: an empty authority without a
    // scheme ("//:/u"), and a path starting "//" without an authority (what
    // "http:/a/..//" resolves to); neither has a host to send a request to.
    bool printable = (!url.scheme.empty() || !url.host.empty() || !url.authority) &&
                     (url.authority || !url.path.starts_with("//"));
    if (printable)
        fuzz::check(back && sameParts(*back, url), "an address prints back to the same parts", {input, text});
    std::string target = zelq::requestTarget(url);
    for (unsigned char c : target)
        fuzz::check(c > 0x20 && c < 0x7f && c != '#', "a request target holds no blank, control or '#' byte", {input, target});
    if (url.password) {
        Url other = url;
        other.password = *url.password + "x";
        fuzz::check(zelq::redacted(other) == zelq::redacted(url), "redacted shows no password", {input});
    }
}

bool isHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Punctuation that every reader of an address treats alike within its group:
// sub-delimiters; the unreserved marks but '.', which an IPv6 literal may
// hold; the marks a host name may hold and userinfo may not; and the ones
// neither may hold, which a request target escapes.
const std::string_view punctuation[] = {"!$&'()*+,;=", "-_~", "<>\"", " \\^`{|}"};

// Letters, digits and punctuation swapped for others of their kind (hex
// digits among hex digits), so the text parses the same way with a different
// password. Valid percent escapes stay as they are: a password's '@' may
// leave a piece of it in the host, where "%25" and escapes of ASCII bytes are
// told apart.
std::string swapped(std::string_view s) {
    std::string out(s);
    for (size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (c == '%' && i + 2 < out.size() && isHex(out[i + 1]) && isHex(out[i + 2])) {
            i += 2;
            continue;
        }
        if (c >= '0' && c <= '9') c = char('0' + (c - '0' + 1) % 10);
        else if (c >= 'a' && c <= 'f') c = char('a' + (c - 'a' + 1) % 6);
        else if (c >= 'A' && c <= 'F') c = char('A' + (c - 'A' + 1) % 6);
        else if (c >= 'g' && c <= 'z') c = char('g' + (c - 'g' + 1) % 20);
        else if (c >= 'G' && c <= 'Z') c = char('G' + (c - 'G' + 1) % 20);
        else
            for (std::string_view group : punctuation)
                if (size_t k = group.find(c); k != std::string_view::npos) {
                    c = group[(k + 1) % group.size()];
                    break;
                }
    }
    return out;
}

// The messages the HTTP client builds around an address and a Location.
std::string messages(std::string_view text, const Url& base) {
    std::string out;
    if (auto url = zelq::parseUrl(text))
        out += "Get " + zelq::quotedForMessage(zelq::redacted(*url));
    else
        out += "parse " + zelq::quotedForMessage(zelq::redactedText(text)) + ": " + url.error().message();
    out += '\n';
    if (auto next = zelq::resolveReference(base, text))
        out += "Get " + zelq::quotedForMessage(zelq::redacted(*next)) + "\nGet " + zelq::quotedForMessage(zelq::redactedText(text)) +
               ": stopped after 10 redirects";
    else
        out += "failed to parse Location header " + zelq::quotedForMessage(zelq::redactedText(text)) + ": " +
               next.error().message();
    return out;
}

bool schemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::text(data, size);
    static const Url base = *zelq::parseUrl("https://updates.example/a/b/c?q=1");

    auto url = zelq::parseUrl(input);
    if (url) checkPrintsBack(*url, input);
    if (auto next = zelq::resolveReference(base, input)) checkPrintsBack(*next, input);
    if (url) (void)zelq::bypassProxy(*url, input);
    if (auto proxy = zelq::parseProxy(input)) checkPrintsBack(*proxy, input);

    auto parts = fuzz::split(input);
    if (parts.size() < 4) return 0;
    std::string scheme;
    for (char c : parts[0])
        if (schemeChar(c)) scheme += c;
    if (!scheme.empty() && !((scheme[0] | 0x20) >= 'a' && (scheme[0] | 0x20) <= 'z')) scheme = "http";
    // A user name that ends where it should; a password with any byte but '/'
    // (with a '/' it would read as a path, where '@' and ':' may stand).
    std::string user, password, rest(input.substr(4 + parts[0].size() + parts[1].size() + parts[2].size()));
    for (char c : parts[1])
        if (std::string_view(":/?#@").find(c) == std::string_view::npos) user += c;
    for (char c : parts[2])
        if (c != '/') password += c;
    std::string head = (scheme.empty() ? "" : scheme + ":") + "//" + user + ":";
    std::string one = head + password + "@" + rest;
    std::string two = head + swapped(password) + "@" + rest;
    std::string m1 = messages(one, base), m2 = messages(two, base);
    fuzz::check(m1 == m2, "messages show no piece of a password", {one, two, m1, m2});
    return 0;
}
