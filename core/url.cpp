#include "core/url.h"

#include <algorithm>

#include "core/text.h"

namespace zelq {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

bool isUnreserved(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}

std::unexpected<Error> escapeError(std::string_view s, size_t at) {
    // substr stops at the end of the text, so a cut escape such as "%4" is quoted as it stands.
    return fail("invalid URL escape " + quotedForMessage(s.substr(at, 3)));
}

// Every '%' starts a two-digit hex escape.
Result<void> checkEscapes(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        // The bounds test comes first and guards both reads: in "%4" i + 2 is 2, equal to the
        // size, so nothing past the end is touched.
        if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) return escapeError(s, i);
        i += 2;
    }
    return {};
}

Result<std::string> unescape(std::string_view s) {
    // Checked up front, so the loop below can read two digits after every '%' without testing
    // bounds.
    ZELQ_TRY(checkEscapes(s));
    std::string out;
    out.reserve(s.size());
    // A single pass: "%2541" becomes "%41", not "A". A '+' stays a plus sign.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            out += char(hexDigitValue(s[i + 1]) * 16 + hexDigitValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A registered name: percent escapes only for non-ASCII bytes (and "%25",
// which introduces an IPv6 zone), no ASCII byte that would need escaping.
Result<void> checkHostName(std::string_view host) {
    for (size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c == '%') {
            if (i + 2 >= host.size() || !isHexDigit(host[i + 1]) || !isHexDigit(host[i + 2]))
                return escapeError(host, i);
            // A first digit below 8 means a byte below 0x80, so "%41" is refused while "%C3"
            // passes. The host is only checked here; its escapes stay in it undecoded.
            if (hexDigitValue(host[i + 1]) < 8 && host.substr(i, 3) != "%25") return escapeError(host, i);
            i += 2;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) continue;
        if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '[' || c == ']' || c == '<' || c == '>' ||
            c == '"')
            continue;
        return fail("invalid character " + quotedForMessage(std::string_view(&host[i], 1)) + " in host name");
    }
    return {};
}

bool validOptionalPort(std::string_view colonPort) {
    if (colonPort.empty()) return true;
    if (colonPort[0] != ':') return false;
    // A lone ":" passes, since all_of holds for an empty range; the port is then empty, as if none
    // were written.
    return std::all_of(colonPort.begin() + 1, colonPort.end(), isDigit);
}

struct HostPort {
    std::string host, port;
};

Result<HostPort> parseHost(std::string_view text) {
    if (!text.empty() && text[0] == '[') {
        size_t close = text.rfind(']');
        if (close == std::string_view::npos) return fail("missing ']' in host");
        std::string_view colonPort = text.substr(close + 1);
        if (!validOptionalPort(colonPort)) return fail("invalid port " + quotedForMessage(colonPort) + " after host");
        // close is at least 1 because text[0] is '[', so close - 1 cannot wrap around.
        std::string_view literal = text.substr(1, close - 1);
        // An IPv6 literal, optionally with a zone after "%25".
        size_t zone = literal.find("%25");
        // Without a zone, find gives npos and the whole literal is taken as the address.
        std::string_view address = literal.substr(0, zone);
        for (size_t i = 0; i < address.size(); ++i) {
            char c = address[i];
            if (!isHexDigit(c) && c != ':' && c != '.')
                return fail("invalid character " + quotedForMessage(address.substr(i, 1)) + " in host name");
        }
        if (zone != std::string_view::npos) ZELQ_TRY(checkHostName(literal.substr(zone + 3)));
        // The zone stays in the host as written: "[fe80::1%25en0]:80" gives host "fe80::1%25en0"
        // and port "80".
        return HostPort{std::string(literal), colonPort.empty() ? "" : std::string(colonPort.substr(1))};
    }
    // A colon outside brackets can only start the port.
    size_t colon = text.find(':');
    std::string_view host = text.substr(0, colon);
    std::string_view colonPort = colon == std::string_view::npos ? "" : text.substr(colon);
    // The first colon was taken, so "a:b:80" leaves ":b:80" and fails here. An IPv6 address
    // therefore has to be in brackets.
    if (!validOptionalPort(colonPort)) return fail("invalid port " + quotedForMessage(colonPort) + " after host");
    ZELQ_TRY(checkHostName(host));
    return HostPort{std::string(host), colonPort.empty() ? "" : std::string(colonPort.substr(1))};
}

bool validUserinfo(std::string_view s) {
    // '%' is let through without looking at its digits, which unescape checks later. '@' is
    // allowed because the authority is split at its last one.
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%' || c == '@'; });
}

Result<void> parseAuthority(std::string_view authority, Url& url) {
    // The last '@' ends the userinfo: "bob:p@ss@h" has host "h" and password "p@ss". On failure
    // url may be partly filled; parseRaw then returns the error and drops it.
    size_t at = authority.rfind('@');
    std::string_view hostPart = at == std::string_view::npos ? authority : authority.substr(at + 1);
    auto hp = ZELQ_TRY(parseHost(hostPart));
    url.host = std::move(hp.host);
    url.port = std::move(hp.port);
    if (at == std::string_view::npos) return {};
    std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo)) return fail("net/url: invalid userinfo");
    // The first colon ends the user, so "bob:a:b" has password "a:b". Splitting comes before
    // decoding, so that an escaped "%3A" in the user does not act as the separator.
    size_t colon = userinfo.find(':');
    url.user = ZELQ_TRY(unescape(userinfo.substr(0, colon)));
    // "bob:@h" sets an empty password, whereas "bob@h" leaves it unset; format keeps the two
    // apart.
    if (colon != std::string_view::npos) url.password = ZELQ_TRY(unescape(userinfo.substr(colon + 1)));
    return {};
}

// The scheme, when the text starts with one; empty otherwise.
Result<std::string_view> scheme(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (isAlpha(c)) continue;
        if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            // A scheme must begin with a letter. "1a:b" thus has none, and parseRaw refuses it for
            // the colon in its first segment.
            if (i == 0) return std::string_view();
            continue;
        }
        if (c == ':') {
            if (i == 0) return fail("missing protocol scheme");
            return text.substr(0, i);
        }
        return std::string_view();  // a character no scheme has: no scheme at all
    }
    return std::string_view();
}

// Bytes that never appear raw in userinfo, so the text parses back the same.
std::string escapeUserinfo(std::string_view s, bool password) {
    std::string out;
    for (char c : s) {
        // A colon may stay raw in a password because parsing splits at the first one, but in a
        // user it has to become "%3A". '@' is escaped in both.
        if (isUnreserved(c) || isSubDelim(c) || (password && c == ':')) {
            out += c;
        } else {
            out += '%';
            appendHexByte(out, static_cast<unsigned char>(c), HexCase::upper);
        }
    }
    return out;
}

std::string format(const Url& url, bool hidePassword) {
    std::string out;
    if (!url.scheme.empty()) out += url.scheme + ":";
    if (hidePassword && (url.authority || !url.host.empty()) && url.path.empty()) {
        // "http://bob:pa?ss@h/" reads as host "bob", port "pa" and a query, but
        // to a reader "pa?ss" is a password: shown the way redactedText shows
        // it. An IPv6 host may hold what reads as one too ("[::1%25u:pw]?@h"):
        // of the host, only what comes before its first ':' is shown.
        std::string tail = (url.query ? "?" + *url.query : "") + (url.fragment ? "#" + *url.fragment : "");
        size_t at = tail.substr(0, tail.find('/')).rfind('@');
        if (at != std::string::npos) {
            size_t colon = url.host.find(':');
            std::string who = url.user                      ? escapeUserinfo(*url.user, false)
                              : colon == std::string::npos ? url.host
                                                           : "[" + url.host.substr(0, colon);
            out += "//" + who + ":***" + tail.substr(at);
            return out;
        }
    }
    if (url.authority || !url.host.empty() || url.user) {
        out += "//";
        if (url.user) {
            out += escapeUserinfo(*url.user, false);
            if (url.password) out += ":" + (hidePassword ? std::string("***") : escapeUserinfo(*url.password, true));
            out += '@';
        }
        if (url.host.find(':') != std::string::npos)
            out += "[" + url.host + "]";
        else
            out += url.host;
        if (!url.port.empty()) out += ":" + url.port;
        if (!url.path.empty() && url.path[0] != '/') out += '/';
    }
    out += url.path;
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

// Dot segments removed as for a resolved reference.
std::string removeDotSegments(std::string_view in) {
    // Segments move from the front of in to the end of out, each with its leading slash. For
    // "/a/b/../c" out grows to "/a/b", "/../" takes it back to "/a", and the result is "/a/c".
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // Takes two of the three characters, leaving the slash that starts the next segment.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // With out already empty there is nothing to take back, so "/../a" becomes "/a" and
            // cannot climb above the root.
            size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // Searching from 1 skips the segment's own leading slash and makes sure at least one
            // character is consumed, so the loop ends.
            size_t next = in.find('/', 1);
            out += in.substr(0, next);
            in = next == std::string_view::npos ? std::string_view() : in.substr(next);
        }
    }
    return out;
}

std::string merge(const Url& base, std::string_view path) {
    // With a host but no path there is no slash to cut at, so one is supplied. Otherwise
    // everything after the base's last slash is replaced: "/a/b" with "c" gives "/a/c". Dot
    // segments are left for the caller to remove.
    if ((base.authority || !base.host.empty()) && base.path.empty()) return "/" + std::string(path);
    size_t slash = base.path.rfind('/');
    if (slash == std::string::npos) return std::string(path);
    return base.path.substr(0, slash + 1) + std::string(path);
}

Result<Url> parseRaw(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return fail("net/url: invalid control character in URL");
    Url url;
    std::string_view rest = text;
    // The fragment goes first because it may itself hold '?', ':' and '/', which would mislead the
    // later splits.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        ZELQ_TRY(checkEscapes(fragment));
        url.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    std::string_view sch = ZELQ_TRY(scheme(rest));
    url.scheme = lowerAscii(sch);
    // The extra 1 is the colon, which scheme() leaves out of its result.
    if (!sch.empty()) rest.remove_prefix(sch.size() + 1);
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        // The query's escapes are not checked, unlike those of path and fragment. A bare '?' gives
        // a query that is present but empty.
        url.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (!rest.starts_with('/')) {
        if (url.scheme.empty()) {
            // "a:b" without a valid scheme would read back as a scheme.
            std::string_view segment = rest.substr(0, rest.find('/'));
            // Only the first segment counts: "a/b:c" is accepted as a path.
            if (segment.find(':') != std::string_view::npos)
                return fail("first path segment in URL cannot contain colon");
        }
        ZELQ_TRY(checkEscapes(rest));
        url.path = std::string(rest);
        return url;
    }
    if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        ZELQ_TRY(parseAuthority(rest.substr(0, slash), url));
        url.authority = true;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    ZELQ_TRY(checkEscapes(rest));
    url.path = std::string(rest);
    return url;
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
    auto url = parseRaw(text);
    if (url) return url;
    // The reason may quote a piece of the text, and a password holding '?',
    // '#' or '/' is split apart by those delimiters: let no piece of it through.
    std::string hidden = redactedText(text);
    // Nothing was hidden, so there is no password the message could quote.
    if (hidden == text) return url;
    auto again = parseRaw(hidden);
    if (!again) return fail(std::move(again).error());  // the fault lies outside the password
    // Messages put pieces of the text in double quotes, so one without a quote mark holds no such
    // piece. A new message in the parser has to keep to this.
    if (url.error().message().find('"') == std::string::npos) return url;
    return fail("net/url: invalid userinfo");
}

std::string toString(const Url& url) { return format(url, false); }

std::string redacted(const Url& url) { return format(url, true); }

std::string redactedText(std::string_view text) {
    // The authority follows the first "//": after a scheme, or at the start of
    // a scheme-relative reference.
    size_t start = text.find("//");
    if (start == std::string_view::npos) return std::string(text);
    start += 2;
    // The password runs from the authority's first ':' to the last '@' before
    // the path. Its '@' is looked for past any '?' or '#', which a password may
    // hold; in a text that does not parse even past a '/'. An address with a
    // port and an '@' in its query may show less than it could, but never a
    // password.
    size_t slash = text.find('/', start);
    size_t end = parseRaw(text) ? slash : std::string_view::npos;
    size_t at = text.substr(0, end).rfind('@');
    // An '@' before the "//" is no end of userinfo.
    if (at == std::string_view::npos || at < start) return std::string(text);
    size_t colon = text.find(':', start);
    // In "//bob@h:80/" the first colon comes after the '@' and starts a port, so there is no
    // password. A colon past the slash belongs to the path. A missing colon or slash is npos, the
    // largest value, and both tests still come out right.
    if (colon >= at || colon > slash) return std::string(text);
    return std::string(text.substr(0, colon + 1)) + "***" + std::string(text.substr(at));
}

Result<Url> resolveReference(const Url& base, std::string_view reference) {
    Url ref = ZELQ_TRY(parseUrl(reference));
    Url target;
    // A reference with its own scheme or authority takes nothing from the base's host, userinfo,
    // path or query.
    if (!ref.scheme.empty() || ref.authority) {
        target = ref;
        target.path = removeDotSegments(ref.path);
    } else {
        // Starting from a copy of the base carries over its user, password, host and port.
        target = base;
        if (ref.path.empty()) {
            // For "#x" or an empty reference the base's query stays; "?y" replaces it and keeps
            // the path.
            if (ref.query) target.query = ref.query;
        } else {
            target.path = removeDotSegments(ref.path.starts_with('/') ? ref.path : merge(base, ref.path));
            // A new path drops the base's query even when the reference has none: "/a/b?q" with
            // "c" gives "/a/c".
            target.query = ref.query;
        }
    }
    // A reference such as "//h/p" has no scheme of its own and is fetched with the base's.
    if (ref.scheme.empty()) target.scheme = base.scheme;
    // The base's fragment is dropped even when the reference brings none.
    target.fragment = ref.fragment;
    return target;
}

std::string canonicalPort(const Url& url) {
    if (url.scheme != "http" && url.scheme != "https") return url.port;
    // The loop stops at one digit, so "0080" becomes "80" and "000" becomes "0", which stays
    // distinct from an empty port and does not turn into the default.
    std::string_view p = url.port;
    while (p.size() > 1 && p[0] == '0') p.remove_prefix(1);
    if (p.empty()) return url.scheme == "http" ? "80" : "443";
    return std::string(p);
}

std::optional<uint16_t> tcpPort(const Url& url) {
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    std::string port = canonicalPort(url);
    // The length test comes first and keeps the number within 99999, so stoul cannot overflow.
    // stoul also needs digits, which parsing guarantees for the port.
    if (port.size() > 5 || port == "0" || std::stoul(port) > 65535) return std::nullopt;
    return uint16_t(std::stoul(port));
}

bool sameOrigin(const Url& a, const Url& b) {
    // A browser gives "host." an origin of its own: only the case is ignored.
    std::string ha = lowerAscii(a.host), hb = lowerAscii(b.host);
    if (ha.empty() || hb.empty()) return false;
    return a.scheme == b.scheme && ha == hb && canonicalPort(a) == canonicalPort(b);
}

std::string requestTarget(const Url& url) {
    auto escape = [](std::string_view s, std::string& out) {
        for (char c : s) {
            auto b = static_cast<unsigned char>(c);
            // '%' is not in the list, so escapes already written are not escaped twice: "/a b%20c"
            // becomes "/a%20b%20c".
            if (b <= 0x20 || b >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
                c == '{' || c == '|' || c == '}') {
                out += '%';
                appendHexByte(out, b, HexCase::upper);
            } else {
                out += c;
            }
        }
    };
    std::string out;
    // The fragment is not part of the target.
    escape(url.path.empty() ? std::string_view("/") : std::string_view(url.path), out);
    // Tests for presence, not content, so an empty query still sends its '?'.
    if (url.query) {
        out += '?';
        escape(*url.query, out);
    }
    return out;
}

}  // namespace zelq
