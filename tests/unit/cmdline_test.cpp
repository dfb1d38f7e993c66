/*
 * Checks how a Windows command line is assembled from separate arguments, how exit codes become
 * text, and which strings count as blank. Quoting is tested one argument at a time through a
 * table, then through whole lines, where the arguments are joined with single spaces. The blank
 * checks run a second table that mixes Unicode white space with malformed UTF-8. The tests share
 * no state, so rows can be added or reordered freely.
 */
#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include "core/cmdline.h"
#include "core/text.h"

using namespace zelq;

namespace {

struct QuoteCase {
    const char* name;
    const char* in;
    const char* want;
};

// Backslashes are special only in front of a quote. Two of them before an inner quote become five:
// each is doubled and one more escapes the quote, while the same characters elsewhere stay single.
// A trailing backslash is doubled only if a closing quote gets added, or it would escape that
// quote.
const QuoteCase quoteCases[] = {
    {"plain", "abc", "abc"},
    {"empty", "", "\"\""},
    {"space", "a b", "\"a b\""},
    {"tab", "a\tb", "\"a\tb\""},
    {"quote", "a\"b", "a\\\"b"},
    {"backslashes alone unchanged", "C:\\x\\y\\", "C:\\x\\y\\"},
    {"backslash run before quote doubled", "a\\\\\"b", "a\\\\\\\\\\\"b"},
    {"trailing backslash before closing quote doubled", "a b\\", "\"a b\\\\\""},
    {"path with spaces", "C:\\Program Files\\AmneziaWG\\amneziawg.exe", "\"C:\\Program Files\\AmneziaWG\\amneziawg.exe\""},
    {"quote and space", "say \"hi\"", "\"say \\\"hi\\\"\""},
};

class QuoteArg : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArg, FollowsTheCRuntimeConvention) { EXPECT_EQ(quoteArg(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Cases, QuoteArg, testing::ValuesIn(quoteCases), RowName());

TEST(CommandLine, KeepsTheProgramAsGivenAndQuotesEachItem) {
    EXPECT_EQ(commandLine("msiexec", {"/i", "C:\\Temp dir\\a.msi", "/qn", "/norestart"}),
              "msiexec /i \"C:\\Temp dir\\a.msi\" /qn /norestart");
    EXPECT_EQ(commandLine("prog", {}), "prog");
    // An empty item must still appear as a pair of quotes, otherwise the started program would
    // receive one argument fewer.
    EXPECT_EQ(commandLine("prog", {""}), "prog \"\"");
}

TEST(ExitStatusText, DecimalBelow65536HexAbove) {
    EXPECT_EQ(exitStatusText(2), "exit status 2");
    EXPECT_EQ(exitStatusText(3010), "exit status 3010");
    EXPECT_EQ(exitStatusText(65535), "exit status 65535");
    EXPECT_EQ(exitStatusText(65536), "exit status 0x10000");
    EXPECT_EQ(exitStatusText(0xC0000005), "exit status 0xc0000005");
}

struct BlankCase {
    const char* name;
    std::string_view in;
    bool want;
};

// The NUL row passes an explicit length, because a view built from the bare literal would stop at
// the NUL and be empty. C0 A0 would decode to a space if overlong forms were accepted, so it must
// count as content.
const BlankCase blankCases[] = {
    {"empty", "", true},
    {"spaces tabs newlines", " \t\r\n\v\f ", true},
    {"no-break space and ideographic space", "\xC2\xA0\xE3\x80\x80", true},
    {"line separator and en quad", "\xE2\x80\xA8\xE2\x80\x80", true},
    {"next line", "\xC2\x85", true},
    {"letter among spaces", "  x  ", false},
    {"zero width space is not white space", "\xE2\x80\x8B", false},
    {"nul byte is content", std::string_view("\0", 1), false},
    {"invalid utf-8 is content", "\xC2", false},
    {"overlong space is content", "\xC0\xA0", false},
};

class IsBlank : public testing::TestWithParam<BlankCase> {};

TEST_P(IsBlank, OnlyUnicodeWhiteSpaceIsBlank) { EXPECT_EQ(isBlank(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Cases, IsBlank, testing::ValuesIn(blankCases), RowName());

}  // namespace
