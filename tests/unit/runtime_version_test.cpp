#include "core/runtime_version.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

using namespace zelq;

namespace {

struct ParseCase {
    const char* name;
    const char* text;
    std::optional<RuntimeVersion> want;
};

const ParseCase parseCases[] = {
    {"four numbers", "120.0.2210.91", RuntimeVersion{120, 0, 2210, 91}},
    {"the minimum", "86.0.616.0", RuntimeVersion{86, 0, 616, 0}},
    {"zeros", "0.0.0.0", RuntimeVersion{0, 0, 0, 0}},
    {"three numbers", "1.2.3", std::nullopt},
    {"five numbers", "1.2.3.4.5", std::nullopt},
    {"trailing dot", "1.2.3.", std::nullopt},
    {"leading dot", ".1.2.3", std::nullopt},
    {"empty number", "1..2.3", std::nullopt},
    {"letter", "1.2.3.x", std::nullopt},
    {"sign", "-1.2.3.4", std::nullopt},
    {"trailing space", "1.2.3.4 ", std::nullopt},
    {"number too large", "1234567890.0.0.0", std::nullopt},
    {"word", "Application", std::nullopt},
    {"empty", "", std::nullopt},
};

class RuntimeVersionParse : public testing::TestWithParam<ParseCase> {};

TEST_P(RuntimeVersionParse, ParsesFourNumbersAndRejectsEverythingElse) {
    EXPECT_EQ(parseRuntimeVersion(GetParam().text), GetParam().want) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeVersionParse, testing::ValuesIn(parseCases), RowName());

struct FolderCase {
    const char* name;
    const char* folder;
    bool usable;
};

const FolderCase folderCases[] = {
    {"installed runtime", R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.91)", true},
    {"the minimum", R"(C:\rt\86.0.616.0)", true},
    {"the minimum with a trailing separator", R"(C:\rt\86.0.616.0\)", true},
    {"just below the minimum", R"(C:\rt\86.0.615.99)", false},
    {"older major version", R"(C:\rt\85.9999.9999.9999)", false},
    {"compared as numbers not text", R"(C:\rt\86.0.1000.0)", true},
    {"three digit major version", R"(C:\rt\100.0.0.0)", true},
    {"one digit major version", R"(C:\rt\9.0.0.0)", false},
    {"no version", R"(C:\rt\Application)", false},
    {"three numbers", R"(C:\rt\120.0.0)", false},
    {"empty", "", false},
};

class RuntimeVersionFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(RuntimeVersionFolder, IsUsableFromMinimumVersionOnComparedNumerically) {
    EXPECT_EQ(usableRuntimeFolder(GetParam().folder), GetParam().usable) << GetParam().folder;
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeVersionFolder, testing::ValuesIn(folderCases), RowName());

}  // namespace
