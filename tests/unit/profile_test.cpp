#include <gtest/gtest.h>

#include "core/profile.h"
#include "tests/support/case_name.h"

using namespace zelq;

namespace {

struct ExpandCase {
    const char* name;
    const char* stored;
    std::optional<std::string> want;
};

const ExpandCase expandCases[] = {
    {"plain path", "C:\\Users\\u", "C:\\Users\\u"},
    {"system drive", "%SystemDrive%\\Users\\u", "D:\\Users\\u"},
    {"system drive in other case", "%SYSTEMDRIVE%\\Users\\u", "D:\\Users\\u"},
    {"system root", "%SystemRoot%\\ServiceProfiles\\LocalService", "D:\\Windows\\ServiceProfiles\\LocalService"},
    {"profile on another volume", "E:\\Profiles\\u", "E:\\Profiles\\u"},
    {"cleaned", "C:/Users//u\\", "C:\\Users\\u"},
    {"a variable the user sets", "%USERPROFILE%", std::nullopt},
    {"unclosed percent", "%SystemDrive\\Users\\u", std::nullopt},
    {"relative once expanded", "Users\\u", std::nullopt},
    {"three separators clean to a rooted path", "\\\\\\x", std::nullopt},
    {"empty", "", std::nullopt},
};

class ExpandProfilePath : public testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandProfilePath, TakesOnlyTheSystemsOwnFolders) {
    EXPECT_EQ(expandProfilePath(GetParam().stored, "D:\\Windows"), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpandProfilePath, testing::ValuesIn(expandCases), RowName());

struct BelowCase {
    const char* name;
    const char* root;
    const char* path;
    std::optional<std::vector<std::string>> want;
};

using Elements = std::vector<std::string>;

const BelowCase belowCases[] = {
    {"configuration folder", "C:\\Users\\u", "C:\\Users\\u\\AppData\\Local\\ZELQ", Elements{"AppData", "Local", "ZELQ"}},
    {"case differs", "C:\\Users\\U", "c:\\users\\u\\AppData", Elements{"AppData"}},
    {"root with trailing backslash", "C:\\Users\\u\\", "C:\\Users\\u\\x", Elements{"x"}},
    {"dots resolved before the test", "C:\\Users\\u", "C:\\Users\\u\\a\\..\\b", Elements{"b"}},
    {"dots leading out", "C:\\Users\\u", "C:\\Users\\u\\..\\v\\ZELQ", std::nullopt},
    {"the root itself", "C:\\Users\\u", "C:\\Users\\u", std::nullopt},
    {"a sibling sharing the prefix", "C:\\Users\\u", "C:\\Users\\u2\\ZELQ", std::nullopt},
    {"another drive", "C:\\Users\\u", "D:\\Users\\u\\ZELQ", std::nullopt},
    {"a share", "C:\\Users\\u", "\\\\host\\share\\ZELQ", std::nullopt},
    {"a profile on a share", "\\\\host\\share\\u", "\\\\host\\share\\u\\ZELQ", std::nullopt},
    {"relative path", "C:\\Users\\u", "Users\\u\\ZELQ", std::nullopt},
    {"empty root", "", "C:\\x", std::nullopt},
    {"device path", "\\\\?\\C:\\Users\\u", "\\\\?\\C:\\Users\\u\\ZELQ", std::nullopt},
    {"bare device prefix as the root", "\\\\?", "\\\\?\\X\\", std::nullopt},
};

class ElementsBelow : public testing::TestWithParam<BelowCase> {};

TEST_P(ElementsBelow, GivesTheElementsStrictlyBelowTheRoot) {
    EXPECT_EQ(elementsBelow(GetParam().root, GetParam().path), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ElementsBelow, testing::ValuesIn(belowCases), RowName());

struct RoamingCase {
    const char* name;
    const char* known;
    std::optional<std::vector<std::string>> want;  // nullopt: refused
};

const RoamingCase roamingCases[] = {
    {"the store cannot be read: the default layout", "", std::vector<std::string>{"AppData", "Roaming"}},
    {"the usual folder", "C:\\Users\\bob\\AppData\\Roaming", std::vector<std::string>{"AppData", "Roaming"}},
    {"another case", "c:\\USERS\\Bob\\appdata\\roaming", std::vector<std::string>{"appdata", "roaming"}},
    {"elsewhere below the profile", "C:\\Users\\bob\\Roaming", std::vector<std::string>{"Roaming"}},
    {"redirected to a share", "\\\\files\\home\\bob\\AppData\\Roaming", std::nullopt},
    {"redirected to a share in long form", "\\\\?\\UNC\\files\\home\\bob", std::nullopt},
    {"another drive", "D:\\Roaming\\bob", std::nullopt},
    {"another user's profile", "C:\\Users\\alice\\AppData\\Roaming", std::nullopt},
    {"climbs out of the profile", "C:\\Users\\bob\\..\\alice\\AppData", std::nullopt},
    {"a profile folder's name as a prefix", "C:\\Users\\bobby\\AppData\\Roaming", std::nullopt},
    {"the profile folder itself", "C:\\Users\\bob", std::nullopt},
    {"relative", "AppData\\Roaming", std::nullopt},
};

class RoamingBelowProfile : public testing::TestWithParam<RoamingCase> {};

TEST_P(RoamingBelowProfile, TakesTheUsersStoreOnlyBelowTheProfileFolder) {
    const RoamingCase& c = GetParam();
    auto got = roamingBelowProfile("C:\\Users\\bob", c.known);
    if (c.want) {
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, *c.want);
    } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), "the roaming folder " + std::string(c.known) +
                                             " lies outside the user's profile folder C:\\Users\\bob, and an "
                                             "elevated program keeps its browser profile only below that");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RoamingBelowProfile, testing::ValuesIn(roamingCases), RowName());

}  // namespace
