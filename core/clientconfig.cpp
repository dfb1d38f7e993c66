#include "core/clientconfig.h"

#include <array>
#include <cstdint>
#include <vector>

#include "core/text.h"

namespace zelq {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr std::array<std::string_view, 4> kHooks = {"PreUp", "PostUp", "PreDown", "PostDown"};

using CodePoints = std::vector<uint32_t>;

CodePoints fromUtf8(std::string_view text) {
    CodePoints out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t n = utf8Sequence(text, i, &cp);
        // A byte that starts no sequence is content, as it is to the client.
        out.push_back(n ? cp : kReplacement);
        i += n ? n : 1;
    }
    return out;
}

// A leading byte-order mark is taken off, as the client's decoder does when
// it honours one; an odd last byte and lone surrogates become U+FFFD.
CodePoints fromUtf16(std::string_view text, bool bigEndian) {
    CodePoints out;
    out.reserve(text.size() / 2 + 1);
    auto unit = [&](size_t i) {
        auto b0 = static_cast<unsigned char>(text[i]), b1 = static_cast<unsigned char>(text[i + 1]);
        return bigEndian ? uint32_t(b0 << 8 | b1) : uint32_t(b1 << 8 | b0);
    };
    size_t i = 0;
    if (text.size() >= 2 && unit(0) == 0xFEFF) i = 2;
    for (; i + 1 < text.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < text.size()) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        out.push_back(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
    }
    if (text.size() % 2) out.push_back(kReplacement);
    return out;
}

// Unicode's simple lower case, as far as it can give ASCII: the letters A-Z,
// U+0130 (capital I with dot) and U+212A (Kelvin sign). No other code point
// lowers to ASCII, so a key that lowers to an ASCII word holds no other.
uint32_t lowered(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c | 0x20;
    if (c == 0x130) return 'i';
    if (c == 0x212A) return 'k';
    return c;
}

bool sameKey(const uint32_t* key, size_t size, std::string_view word) {
    if (size != word.size()) return false;
    for (size_t i = 0; i < size; ++i)
        if (lowered(key[i]) != lowered(static_cast<unsigned char>(word[i]))) return false;
    return true;
}

std::optional<std::string_view> hookIn(const CodePoints& text) {
    for (size_t start = 0; start <= text.size();) {
        size_t end = start;
        while (end < text.size() && text[end] != '\n') ++end;
        size_t cut = start;
        while (cut < end && text[cut] != '#') ++cut;
        size_t equals = start;
        while (equals < cut && text[equals] != '=') ++equals;
        if (equals < cut) {
            size_t a = start, b = equals;
            while (a < b && isUnicodeSpace(text[a])) ++a;
            while (b > a && isUnicodeSpace(text[b - 1])) --b;
            for (std::string_view hook : kHooks)
                if (sameKey(text.data() + a, b - a, hook)) return hook;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> scriptHook(std::string_view text) {
    if (auto hook = hookIn(fromUtf8(text))) return hook;
    // The client reads the text as UTF-16 only when it does not parse as it
    // is; whether it parses is the client's to say, so both readings count.
    if (auto hook = hookIn(fromUtf16(text, true))) return hook;
    return hookIn(fromUtf16(text, false));
}

}  // namespace zelq
