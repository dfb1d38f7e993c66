#include "core/proxy.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace zelq {
namespace {

std::string hostKey(std::string_view host) {
    std::string key = lowerAscii(host);
    if (!key.empty() && key.back() == '.') key.pop_back();
    return key;
}

using Ip = std::array<unsigned char, 16>;

std::optional<std::array<unsigned char, 4>> parseIPv4(std::string_view s) {
    std::array<unsigned char, 4> out{};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (s.empty() || s[0] != '.') return std::nullopt;
            s.remove_prefix(1);
        }
        size_t n = 0;
        int v = 0;
        while (n < s.size() && n < 4 && isDigit(s[n])) v = v * 10 + (s[n++] - '0');
        if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
        out[i] = static_cast<unsigned char>(v);
        s.remove_prefix(n);
    }
    if (!s.empty()) return std::nullopt;
    return out;
}

// An IPv4 or IPv6 literal as 16 bytes (IPv4 mapped into IPv6).
std::optional<Ip> parseIp(std::string_view s) {
    Ip ip{};
    if (auto v4 = parseIPv4(s)) {
        ip[10] = ip[11] = 0xff;
        std::copy(v4->begin(), v4->end(), ip.begin() + 12);
        return ip;
    }
    int ellipsis = -1, n = 0;  // n: bytes filled
    if (s.starts_with("::")) {
        ellipsis = 0;
        s.remove_prefix(2);
    }
    while (!s.empty() && n < 16) {
        size_t len = 0;
        unsigned v = 0;
        while (len < s.size() && len < 5 && isHexDigit(s[len])) v = v * 16 + unsigned(hexDigitValue(s[len++]));
        if (len < s.size() && s[len] == '.') {
            // Trailing IPv4 part.
            if ((ellipsis < 0 && n != 12) || n > 12) return std::nullopt;
            auto v4 = parseIPv4(s);
            if (!v4) return std::nullopt;
            std::copy(v4->begin(), v4->end(), ip.begin() + n);
            n += 4;
            s = {};
            break;
        }
        if (len == 0 || len > 4) return std::nullopt;
        ip[n++] = static_cast<unsigned char>(v >> 8);
        ip[n++] = static_cast<unsigned char>(v);
        s.remove_prefix(len);
        if (s.empty()) break;
        if (s[0] != ':' || s.size() == 1) return std::nullopt;
        s.remove_prefix(1);
        if (s[0] == ':') {
            if (ellipsis >= 0) return std::nullopt;
            ellipsis = n;
            s.remove_prefix(1);
        }
    }
    if (!s.empty()) return std::nullopt;
    if (n < 16) {
        if (ellipsis < 0) return std::nullopt;
        int tail = n - ellipsis;
        std::copy_backward(ip.begin() + ellipsis, ip.begin() + n, ip.end());
        std::fill(ip.begin() + ellipsis, ip.end() - tail, 0);
    } else if (ellipsis >= 0) {
        return std::nullopt;
    }
    return ip;
}

bool isLoopback(const Ip& ip) {
    static const Ip mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(ip.begin(), ip.begin() + 12, mappedPrefix.begin())) return ip[12] == 127;
    static const Ip one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return ip == one;
}

bool prefixMatch(const Ip& a, const Ip& b, int bits) {
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        unsigned mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

// One no-proxy entry against a lower-cased host without trailing dot.
bool noProxyEntryMatches(std::string_view entry, std::string_view host, const std::optional<Ip>& ip,
                         std::string_view port) {
    if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
        auto net = parseIp(entry.substr(0, slash));
        std::string_view bitsText = entry.substr(slash + 1);
        if (!net || !ip || bitsText.empty() || bitsText.size() > 3 ||
            !std::all_of(bitsText.begin(), bitsText.end(), isDigit))
            return false;
        int bits = std::stoi(std::string(bitsText));
        bool v4 = entry.substr(0, slash).find(':') == std::string_view::npos;
        if (v4) bits += 96;
        if (bits > 128) return false;
        return prefixMatch(*net, *ip, bits);
    }
    std::string_view entryHost = entry, entryPort;
    if (entry.starts_with('[')) {
        size_t close = entry.find(']');
        if (close == std::string_view::npos) return false;
        entryHost = entry.substr(1, close - 1);
        if (entry.size() > close + 1) {
            if (entry[close + 1] != ':') return false;
            entryPort = entry.substr(close + 2);
        }
    } else if (size_t colon = entry.rfind(':'); colon != std::string_view::npos &&
                                                entry.find(':') == colon) {
        entryHost = entry.substr(0, colon);
        entryPort = entry.substr(colon + 1);
    }
    if (entryHost.empty()) return false;
    if (!entryPort.empty() && entryPort != port) return false;
    if (auto entryIp = parseIp(entryHost)) return ip && *entryIp == *ip;
    if (entryHost.starts_with("*.")) entryHost.remove_prefix(1);
    if (entryHost.ends_with('.')) entryHost.remove_suffix(1);
    if (entryHost.starts_with('.')) return host.ends_with(entryHost);
    return host == entryHost || (host.size() > entryHost.size() && host.ends_with(entryHost) &&
                                 host[host.size() - entryHost.size() - 1] == '.');
}

}  // namespace

std::optional<Url> parseProxy(std::string_view value) {
    if (value.empty()) return std::nullopt;
    auto url = parseUrl(value);
    // "host:port" alone means an http proxy; a value that names its scheme
    // is taken as written.
    if ((!url || url->scheme.empty() || url->host.empty()) && value.find("://") == std::string_view::npos)
        url = parseUrl("http://" + std::string(value));
    if (!url || url->host.empty()) return std::nullopt;
    return *url;
}

bool bypassProxy(const Url& target, std::string_view noProxy) {
    std::string host = hostKey(target.host);
    auto ip = parseIp(host);
    if (host == "localhost" || (ip && isLoopback(*ip))) return true;
    std::string port = canonicalPort(target);
    while (!noProxy.empty()) {
        size_t comma = noProxy.find(',');
        std::string_view raw = noProxy.substr(0, comma);
        noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
        while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
        std::string entry = lowerAscii(raw);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (noProxyEntryMatches(entry, host, ip, port)) return true;
    }
    return false;
}

}  // namespace zelq
