#include "core/version.h"

#include <gtest/gtest.h>

using namespace zelq::webview;

TEST(RuntimeVersion, ParsesFourNumbersAndRejectsEverythingElse) {
    struct Case {
        const char* text;
        std::optional<RuntimeVersion> want;
    } cases[] = {
        {"120.0.2210.91", RuntimeVersion{120, 0, 2210, 91}},
        {"86.0.616.0", RuntimeVersion{86, 0, 616, 0}},
        {"0.0.0.0", RuntimeVersion{0, 0, 0, 0}},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1..2.3", std::nullopt},
        {"1.2.3.x", std::nullopt},
        {"-1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"1234567890.0.0.0", std::nullopt},
        {"Application", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseRuntimeVersion(c.text), c.want) << c.text;
}

TEST(RuntimeVersion, FolderIsUsableFromMinimumVersionOnComparedNumerically) {
    struct Case {
        const char* folder;
        bool usable;
    } cases[] = {
        {R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.91)", true},
        {R"(C:\rt\86.0.616.0)", true},
        {R"(C:\rt\86.0.616.0\)", true},
        {R"(C:\rt\86.0.615.99)", false},
        {R"(C:\rt\85.9999.9999.9999)", false},
        {R"(C:\rt\86.0.1000.0)", true},  // numeric, not text order
        {R"(C:\rt\100.0.0.0)", true},
        {R"(C:\rt\9.0.0.0)", false},
        {R"(C:\rt\Application)", false},
        {R"(C:\rt\120.0.0)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(usableRuntimeFolder(c.folder), c.usable) << c.folder;
}
