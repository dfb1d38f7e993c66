#include <gtest/gtest.h>

#include "core/cmdline.h"
#include "core/text.h"

using namespace zelq;

TEST(QuoteArg, FollowsTheCRuntimeConvention) {
    struct { const char* name; const char* in; const char* want; } cases[] = {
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
    for (auto& c : cases) EXPECT_EQ(quoteArg(c.in), c.want) << c.name;
}

TEST(CommandLine, KeepsTheProgramAsGivenAndQuotesEachItem) {
    EXPECT_EQ(commandLine("msiexec", {"/i", "C:\\Temp dir\\a.msi", "/qn", "/norestart"}),
              "msiexec /i \"C:\\Temp dir\\a.msi\" /qn /norestart");
    EXPECT_EQ(commandLine("prog", {}), "prog");
    EXPECT_EQ(commandLine("prog", {""}), "prog \"\"");
}

TEST(ExitStatusText, DecimalBelow65536HexAbove) {
    EXPECT_EQ(exitStatusText(2), "exit status 2");
    EXPECT_EQ(exitStatusText(3010), "exit status 3010");
    EXPECT_EQ(exitStatusText(65535), "exit status 65535");
    EXPECT_EQ(exitStatusText(65536), "exit status 0x10000");
    EXPECT_EQ(exitStatusText(0xC0000005), "exit status 0xc0000005");
}

TEST(IsBlank, OnlyUnicodeWhiteSpaceIsBlank) {
    struct { const char* name; std::string_view in; bool want; } cases[] = {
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
    for (auto& c : cases) EXPECT_EQ(isBlank(c.in), c.want) << c.name;
}
