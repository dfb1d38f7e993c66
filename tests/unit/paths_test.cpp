#include <gtest/gtest.h>

#include "core/paths.h"
#include "tests/support/case_name.h"

using namespace zelq;

namespace {

// ASCII text as UTF-16: the cases are alike in both.
std::wstring wide(std::string_view s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

struct JoinCase {
    const char* name;
    std::initializer_list<std::string_view> parts;
    const char* want;
};

TEST(JoinPath, JoinsWithOneBackslashAndCleans) {
    const JoinCase cases[] = {
        {"plain parts", {"C:\\Program Files", "AmneziaWG", "amneziawg.exe"}, "C:\\Program Files\\AmneziaWG\\amneziawg.exe"},
        {"trailing backslash not doubled", {"C:\\Program Files\\", "AmneziaWG"}, "C:\\Program Files\\AmneziaWG"},
        {"trailing slash becomes backslash", {"D:/Apps/", "ZELQ"}, "D:\\Apps\\ZELQ"},
        {"empty parts skipped", {"", "C:\\Users\\u\\AppData\\Local", "", "ZELQ"}, "C:\\Users\\u\\AppData\\Local\\ZELQ"},
        {"all parts empty", {"", ""}, ""},
        {"empty first part leaves a relative path", {"", "ZELQ", "zelq.conf"}, "ZELQ\\zelq.conf"},
        {"repeated separators collapse", {"C:\\\\a\\\\\\b", "c//d"}, "C:\\a\\b\\c\\d"},
        {"dot and dot-dot resolved", {"C:\\a\\.\\b\\..", "c"}, "C:\\a\\c"},
        {"dot-dot stops at the drive root", {"C:\\", "..", "..", "x"}, "C:\\x"},
        {"drive root kept", {"C:\\"}, "C:\\"},
        {"drive root plus part", {"C:\\", "ZELQ"}, "C:\\ZELQ"},
        {"bare drive gets a backslash", {"C:", "ZELQ"}, "C:\\ZELQ"},
        {"unc share", {"\\\\server\\share\\", "ZELQ"}, "\\\\server\\share\\ZELQ"},
        {"unc share with forward slashes", {"//server/share", "a"}, "\\\\server\\share\\a"},
        {"dot-dot does not climb out of a unc share", {"\\\\server\\share", "..", "a"}, "\\\\server\\share\\a"},
        {"device path prefix kept", {"\\\\?\\C:\\dir", "..", "x"}, "\\\\?\\C:\\x"},
        {"relative dot-dot kept", {"..", "a", "..", "..", "b"}, "..\\..\\b"},
        {"relative path cancelling out", {"a", ".."}, "."},
        {"relative path never turns into a drive path", {"a", "..", "C:\\Windows"}, ".\\C:\\Windows"},
        {"a drive-like element stays below its relative start", {"", "x\\..\\D:"}, ".\\D:"},
        {"rooted without drive", {"\\temp", "ZELQ"}, "\\temp\\ZELQ"},
        {"non-ascii kept", {"C:\\Users\\Jürgen", "ZELQ"}, "C:\\Users\\Jürgen\\ZELQ"},
    };
    for (const JoinCase& c : cases) EXPECT_EQ(joinPath(c.parts), c.want) << c.name;
}

TEST(CleanPath, EmptyStaysEmpty) { EXPECT_EQ(cleanPath(""), ""); }

struct AbsoluteCase {
    const char* name;
    const char* path;
    bool absolute;
};

const AbsoluteCase absoluteCases[] = {
    {"drive and backslash", "C:\\Windows", true},
    {"drive and slash", "c:/Windows", true},
    {"unc share", "\\\\server\\share\\x", true},
    {"device path", "\\\\?\\C:\\x", true},
    {"drive without separator is relative to that drive", "C:x", false},
    {"rooted path is relative to the current drive", "\\Windows", false},
    {"bare name", "msiexec.exe", false},
    {"dot folder", ".\\x", false},
    {"two separators and nothing else", "\\\\", false},
    {"empty", "", false},
};

class IsAbsolutePath : public testing::TestWithParam<AbsoluteCase> {};

TEST_P(IsAbsolutePath, InUtf8AndUtf16Alike) {
    const AbsoluteCase& c = GetParam();
    EXPECT_EQ(isAbsolutePath(std::string_view(c.path)), c.absolute);
    EXPECT_EQ(isAbsolutePath(std::wstring_view(wide(c.path))), c.absolute);
}
INSTANTIATE_TEST_SUITE_P(Cases, IsAbsolutePath, testing::ValuesIn(absoluteCases), RowName());

struct TrimCase {
    const char* name;
    const char* path;
    const char* trimmed;
};

const TrimCase trimCases[] = {
    {"one backslash", "C:\\x\\", "C:\\x"},
    {"slashes of both kinds", "C:\\x/\\/", "C:\\x"},
    {"none to trim", "C:\\x", "C:\\x"},
    {"a drive's root loses its own", "C:\\", "C:"},
    {"separators only", "\\/", ""},
    {"separators inside stay", "\\\\host\\share", "\\\\host\\share"},
    {"empty", "", ""},
};

class TrimTrailingSeparators : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTrailingSeparators, InUtf8AndUtf16Alike) {
    const TrimCase& c = GetParam();
    EXPECT_EQ(trimTrailingSeparators(std::string_view(c.path)), c.trimmed);
    EXPECT_EQ(trimTrailingSeparators(std::wstring_view(wide(c.path))), wide(c.trimmed));
}
INSTANTIATE_TEST_SUITE_P(Cases, TrimTrailingSeparators, testing::ValuesIn(trimCases), RowName());

struct ElementCase {
    const char* name;
    const char* element;
    const char* reason;  // "" when Windows reads the element as written
};

const ElementCase elementCases[] = {
    {"a plain name", "Local", ""},
    {"a name with an extension", "zelq.conf", ""},
    {"a dot inside", "a.b.c", ""},
    {"a space inside", "Local Data", ""},
    {"a leading dot", ".config", ""},
    {"a leading space", " x", ""},
    {"non-ASCII letters", "J\xC3\xBCrgen", ""},
    {"a trailing dot", "Local.", "\"Local.\" ends in a dot or a space, which Windows drops"},
    {"trailing dots", "x..", "\"x..\" ends in a dot or a space, which Windows drops"},
    {"only dots", "...", "\"...\" ends in a dot or a space, which Windows drops"},
    {"a trailing space", "Local ", "\"Local \" ends in a dot or a space, which Windows drops"},
    {"a dot then a space", "Local. ", "\"Local. \" ends in a dot or a space, which Windows drops"},
    {"a colon: a stream", "zelq.conf:x", "\"zelq.conf:x\" holds a colon, which Windows reads as a stream or a drive"},
    {"a colon: a drive", "C:", "\"C:\" holds a colon, which Windows reads as a stream or a drive"},
    {"CON", "CON", "\"CON\" is a DOS device name to Windows"},
    {"con in lower case", "con", "\"con\" is a DOS device name to Windows"},
    {"PRN", "Prn", "\"Prn\" is a DOS device name to Windows"},
    {"AUX", "aux", "\"aux\" is a DOS device name to Windows"},
    {"NUL with an extension", "NUL.txt", "\"NUL.txt\" is a DOS device name to Windows"},
    {"CONIN$", "conin$", "\"conin$\" is a DOS device name to Windows"},
    {"CONOUT$", "CONOUT$.x", "\"CONOUT$.x\" is a DOS device name to Windows"},
    {"COM0", "COM0", "\"COM0\" is a DOS device name to Windows"},
    {"COM9", "com9.log", "\"com9.log\" is a DOS device name to Windows"},
    {"LPT5", "LPT5", "\"LPT5\" is a DOS device name to Windows"},
    {"COM with superscript one", "COM\xC2\xB9", "\"COM\xC2\xB9\" is a DOS device name to Windows"},
    {"LPT with superscript two", "lpt\xC2\xB2.x", "\"lpt\xC2\xB2.x\" is a DOS device name to Windows"},
    {"LPT with superscript three", "LPT\xC2\xB3", "\"LPT\xC2\xB3\" is a DOS device name to Windows"},
    {"trailing spaces before the extension", "AUX  .txt", "\"AUX  .txt\" is a DOS device name to Windows"},
    {"a device name with more after it", "CONSOLE", ""},
    {"COM with two digits", "COM10", ""},
    {"COM with superscript four", "COM\xE2\x81\xB4", ""},
    {"COM alone", "COM", ""},
    {"a device name after other text", "xNUL", ""},
    {"a leading space before a device name", " CON", ""},
};

class RewrittenElement : public testing::TestWithParam<ElementCase> {};

TEST_P(RewrittenElement, NamesWhyWindowsReadsAnotherName) {
    const ElementCase& c = GetParam();
    auto got = rewrittenElement(c.element);
    if (*c.reason) {
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.reason) << c.name;
    } else {
        EXPECT_FALSE(got) << c.name << ": " << *got;
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, RewrittenElement, testing::ValuesIn(elementCases), RowName());
