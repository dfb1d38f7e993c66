#pragma once
// Helpers shared by the fuzz targets: a broken property prints what it saw and
// aborts, so libFuzzer keeps the input; inputs are split into texts by their
// first byte, so seed files stay readable ("|first|second").
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string shown(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

[[noreturn]] inline void broken(const char* property, std::initializer_list<std::string_view> seen) {
    std::fprintf(stderr, "property broken: %s\n", property);
    for (std::string_view s : seen) std::fprintf(stderr, "  %s\n", shown(s).c_str());
    std::abort();
}

inline void check(bool holds, const char* property, std::initializer_list<std::string_view> seen = {}) {
    if (!holds) broken(property, seen);
}

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The texts between the occurrences of the input's first byte; none for an
// empty input.
inline std::vector<std::string_view> split(std::string_view input) {
    std::vector<std::string_view> parts;
    if (input.empty()) return parts;
    char sep = input[0];
    input.remove_prefix(1);
    while (true) {
        size_t at = input.find(sep);
        parts.push_back(input.substr(0, at));
        if (at == std::string_view::npos) break;
        input.remove_prefix(at + 1);
    }
    return parts;
}

// Decodes one well-formed UTF-8 sequence at s[i]: its code point and length,
// or length 0 when the bytes there form none (overlong, surrogate, beyond
// U+10FFFF, cut short or a stray continuation byte).
struct Decoded {
    uint32_t cp = 0;
    size_t length = 0;
};
inline Decoded decodeUtf8(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = b(i);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {};
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, n};
}

inline void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
        return;
    }
    int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    out += char(lead[n] | (cp >> (6 * (n - 1))));
    for (int k = n - 2; k >= 0; --k) out += char(0x80 | ((cp >> (6 * k)) & 0x3F));
}

inline bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = decodeUtf8(s, i).length;
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The text with each byte that is not part of a well-formed sequence replaced
// by U+FFFD.
inline std::string sanitised(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t n = decodeUtf8(s, i).length;
        if (n == 0) {
            appendUtf8(out, 0xFFFD);
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace fuzz
