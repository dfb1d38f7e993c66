#include "core/httpbody.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

using namespace zelq;

namespace {

constexpr std::optional<std::string_view> none;

struct FramingCase {
    const char* name;
    int status;
    std::optional<std::string_view> contentLength, transferEncoding, contentEncoding;
    std::optional<uint64_t> length;
    bool gzip;
};

const FramingCase framingCases[] = {
    {"a plain length", 200, "1234", none, none, 1234, false},
    {"spaces and tabs around it", 200, " \t42\t ", none, none, 42, false},
    {"the largest 19 digits", 200, "9999999999999999999", none, none, 9999999999999999999ull, false},
    {"20 digits count for nothing", 200, "10000000000000000000", none, none, std::nullopt, false},
    {"a sign", 200, "+5", none, none, std::nullopt, false},
    {"two lengths joined", 200, "5, 5", none, none, std::nullopt, false},
    {"hexadecimal", 200, "0x10", none, none, std::nullopt, false},
    {"empty", 200, "", none, none, std::nullopt, false},
    {"chunked: the length does not count", 200, "10", "chunked", none, std::nullopt, false},
    {"any transfer coding: the length does not count", 200, "10", "", none, std::nullopt, false},
    {"no body after 204", 204, "10", none, none, std::nullopt, false},
    {"no body after 304", 304, "10", none, none, std::nullopt, false},
    {"no body after 1xx", 101, "10", none, none, std::nullopt, false},
    {"a redirect's body counts", 302, "10", none, none, 10, false},
    {"gzip", 200, "10", none, "gzip", 10, true},
    {"gzip in capitals with space", 200, none, none, " GZip\t", std::nullopt, true},
    {"another coding", 200, none, none, "deflate", std::nullopt, false},
    {"gzip among others is not decoded", 200, none, none, "gzip, br", std::nullopt, false},
    {"x-gzip is not gzip", 200, none, none, "x-gzip", std::nullopt, false},
    {"a non-breaking space is not white space", 200, "\xc2\xa0" "5", none, "\xc2\xa0gzip", std::nullopt, false},
};

class BodyFramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(BodyFramingTest, DecidesLengthAndCodingFromStatusAndHeaders) {
    const FramingCase& c = GetParam();
    BodyFraming f = bodyFraming(c.status, c.contentLength, c.transferEncoding, c.contentEncoding);
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.gzip, c.gzip);
}

INSTANTIATE_TEST_SUITE_P(Cases, BodyFramingTest, testing::ValuesIn(framingCases), RowName());

TEST(BodyEnded, FewerBytesThanAnnouncedIsAnUnexpectedEnd) {
    BodyFraming announced{10, false};
    EXPECT_TRUE(bodyEnded(announced, 10));
    EXPECT_TRUE(bodyEnded(announced, 11)) << "WinHTTP hands over no more than the length; more is not ours to judge";
    ASSERT_FALSE(bodyEnded(announced, 9));
    EXPECT_EQ(bodyEnded(announced, 9).error().message(), "unexpected EOF");
    EXPECT_TRUE(bodyEnded(BodyFraming{}, 0)) << "nothing announced";
}

TEST(WithinCap, TakesUpToTheCapAndNotAByteMore) {
    EXPECT_TRUE(withinCap(0, 100, 100));
    EXPECT_TRUE(withinCap(60, 40, 100));
    EXPECT_TRUE(withinCap(100, 0, 100));
    ASSERT_FALSE(withinCap(61, 40, 100));
    EXPECT_EQ(withinCap(61, 40, 100).error().message(), "download too large: more than 100 bytes");
    EXPECT_FALSE(withinCap(0, SIZE_MAX, UINT64_MAX - 1)) << "no wrap-around";
    EXPECT_FALSE(withinCap(101, 0, 100));
}

}  // namespace
