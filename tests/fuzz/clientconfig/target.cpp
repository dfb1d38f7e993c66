// What the client would run as Local System: for any text,
// - a line holding a hook key appended after it is always found, whatever
//   the white space and case around it;
// - a hook found in a text as UTF-8 is found in the same text encoded as
//   UTF-16 in either byte order, as the client reads it when the text does
//   not parse as it is.
#include <array>

#include "fuzz.h"
#include "core/clientconfig.h"

namespace {

std::string utf16(std::string_view utf8, bool bigEndian) {
    std::string out;
    auto put = [&](uint32_t u) {
        char hi = char(u >> 8), lo = char(u & 0xFF);
        if (bigEndian) out += {hi, lo};
        else out += {lo, hi};
    };
    for (size_t i = 0; i < utf8.size();) {
        fuzz::Decoded d = fuzz::decodeUtf8(utf8, i);
        uint32_t cp = d.length ? d.cp : 0xFFFD;
        i += d.length ? d.length : 1;
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

constexpr std::array<std::string_view, 4> kHooks = {"PreUp", "PostUp", "PreDown", "PostDown"};
constexpr std::array<std::string_view, 5> kSpaces = {" ", "\t", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::text(data, size);
    auto found = zelq::scriptHook(text);

    if (size > 0) {
        unsigned char pick = data[0];
        std::string key(kHooks[pick % 4]);
        for (size_t i = 0; i < key.size(); ++i)
            if ((pick >> (i % 8)) & 1) key[i] = char(key[i] ^ 0x20);  // the letter's other case
        std::string_view space = kSpaces[(pick >> 2) % kSpaces.size()];
        std::string appended = std::string(text) + "\n" + std::string(space) + key + std::string(space) + "= x";
        fuzz::check(zelq::scriptHook(appended).has_value(), "an appended hook line is found", {text, appended});
    }

    // Without a NUL byte a text read as UTF-16 holds no "=" (U+003D): a hook
    // found in it is one of its UTF-8 reading, which the same text encoded
    // as UTF-16 must show again.
    if (found && fuzz::validUtf8(text) && text.find('\0') == std::string_view::npos) {
        for (bool big : {false, true})
            fuzz::check(zelq::scriptHook(utf16(text, big)).has_value(), "a hook is found in UTF-16 too", {text});
    }
    return 0;
}
