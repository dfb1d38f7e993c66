#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include "core/text.h"

using namespace zelq;

namespace {

// The one UTF-8 decoder behind JSON and blank-text checks: every ill-formed
// shape is refused at its first byte.
struct Utf8Case {
    const char* name;
    std::string_view bytes;
    size_t length;  // 0: ill-formed
    uint32_t codePoint;
};

const Utf8Case utf8Cases[] = {
    {"ascii", "A", 1, 0x41},
    {"two bytes", "\xc3\xa9", 2, 0xE9},
    {"three bytes", "\xe2\x82\xac", 3, 0x20AC},
    {"four bytes", "\xf0\x9f\x98\x80", 4, 0x1F600},
    {"last code point", "\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
    {"past U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
    {"lead F5", "\xf5\x80\x80\x80", 0, 0},
    {"overlong two", "\xc1\xbf", 0, 0},
    {"overlong three", "\xe0\x9f\xbf", 0, 0},
    {"overlong four", "\xf0\x8f\xbf\xbf", 0, 0},
    {"surrogate", "\xed\xa0\x80", 0, 0},
    {"cut sequence", "\xe2\x82", 0, 0},
    {"lone continuation", "\x80", 0, 0},
    {"bad continuation", "\xc3\x41", 0, 0},
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, DecodesWellFormedSequencesOnly) {
    const auto& c = GetParam();
    uint32_t cp = 0;
    EXPECT_EQ(utf8Sequence(c.bytes, 0, &cp), c.length);
    if (c.length == 0) return;
    EXPECT_EQ(cp, c.codePoint);
    std::string back;
    appendUtf8(back, cp);
    EXPECT_EQ(back, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8, testing::ValuesIn(utf8Cases), RowName());

TEST(Hex, DigitsBothWaysAndNothingElse) {
    for (int b = 0; b < 256; ++b) {
        std::string lower, upper;
        appendHexByte(lower, static_cast<unsigned char>(b));
        appendHexByte(upper, static_cast<unsigned char>(b), HexCase::upper);
        ASSERT_EQ(hexDigitValue(lower[0]) * 16 + hexDigitValue(lower[1]), b) << lower;
        ASSERT_EQ(hexDigitValue(upper[0]) * 16 + hexDigitValue(upper[1]), b) << upper;
        EXPECT_EQ(lowerAscii(upper), lower);
    }
    for (char c : std::string_view("gG/:@`\0 ", 8)) {
        EXPECT_FALSE(isHexDigit(c)) << int(c);
        EXPECT_EQ(hexDigitValue(c), -1) << int(c);
    }
}

}  // namespace
