// Client and configuration locations: the client's folder comes from the
// system, the configuration's from the environment at each call.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include "app/tunnel/tunnel.h"
#include "tests/support/case_name.h"
#include "tests/support/win.h"

using namespace zelq;
using namespace zelq::test;

namespace {

// The 64-bit program-files folder as the system's known-folder store has it.
std::string knownProgramFiles() {
    static constexpr GUID kProgramFiles{0x905e63b6, 0xc1bf, 0x494e, {0xb2, 0x9c, 0x65, 0xb7, 0x32, 0xd3, 0xd2, 0x1a}};
    PWSTR p = nullptr;
    std::string dir;
    if (SUCCEEDED(SHGetKnownFolderPath(kProgramFiles, 0, nullptr, &p))) dir = sys::narrow(p);
    CoTaskMemFree(p);
    return dir;
}

}  // namespace

TEST(Locations, ClientFolderComesFromTheSystemWhateverTheEnvironmentSays) {
    std::string known = knownProgramFiles();
    ASSERT_FALSE(known.empty());
    const std::string want = known + "\\AmneziaWG\\amneziawg.exe";
    using Opt = std::optional<std::string>;
    for (Opt programFiles : {Opt("D:\\Planted"), Opt(""), Opt(std::nullopt), Opt("\\\\srv\\apps\\")}) {
        EnvVar pf("ProgramFiles", programFiles);
        EXPECT_EQ(awgExe(), want) << programFiles.value_or("(unset)");
    }
}

// "{tmp}" stands for a scratch folder that TMP and TEMP name.
struct ConfigurationCase {
    const char* name;
    std::optional<std::string> localAppData;
    std::string tmp;
    std::string dir;
};

const ConfigurationCase configurationCases[] = {
    {"set", "C:\\Users\\u\\AppData\\Local", "{tmp}", "C:\\Users\\u\\AppData\\Local\\ZELQ"},
    {"trailing backslash", "C:\\Local Data\\", "{tmp}", "C:\\Local Data\\ZELQ"},
    {"forward slashes and dots", "C:/L/./x/..//", "{tmp}", "C:\\L\\ZELQ"},
    {"unset", std::nullopt, "{tmp}", "{tmp}\\ZELQ"},
    {"empty", "", "{tmp}\\", "{tmp}\\ZELQ"},
    {"temporary folder at a drive root", std::nullopt, "C:\\", "C:\\ZELQ"},
    {"unc folder", "\\\\srv\\home\\u", "{tmp}", "\\\\srv\\home\\u\\ZELQ"},
};

class Configuration : public testing::TestWithParam<ConfigurationCase> {};

TEST_P(Configuration, FollowsLocalAppDataAndTheTemporaryFolder) {
    const ConfigurationCase& c = GetParam();
    ScratchDir scratch("tmp");
    auto expand = [&](std::string text) {
        if (text.starts_with("{tmp}")) text.replace(0, 5, scratch.path());
        return text;
    };
    std::string tmp = expand(c.tmp), dir = expand(c.dir);
    EnvVar lad("LOCALAPPDATA", c.localAppData);
    EnvVar tmpVar("TMP", tmp), tempVar("TEMP", tmp);
    EXPECT_EQ(confDir(), dir) << c.name;
    EXPECT_EQ(confPath(), dir + "\\zelq.conf") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Configuration, testing::ValuesIn(configurationCases), RowName());
