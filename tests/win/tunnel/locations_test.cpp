// Client and configuration locations: the client's folder comes from the
// system, the configuration's from the environment at each call.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include "app/tunnel/tunnel.h"
#include "tests/win/tunnel/support.h"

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

TEST(Locations, ConfigurationFollowsLocalAppDataAndTheTemporaryFolder) {
    ScratchDir tmp("tmp");
    using Opt = std::optional<std::string>;
    struct {
        const char* name;
        Opt localAppData, tmp;
        std::string dir;
    } cases[] = {
        {"set", "C:\\Users\\u\\AppData\\Local", tmp.path(), "C:\\Users\\u\\AppData\\Local\\ZELQ"},
        {"trailing backslash", "C:\\Local Data\\", tmp.path(), "C:\\Local Data\\ZELQ"},
        {"forward slashes and dots", "C:/L/./x/..//", tmp.path(), "C:\\L\\ZELQ"},
        {"unset", std::nullopt, tmp.path(), tmp.path() + "\\ZELQ"},
        {"empty", "", tmp.path() + "\\", tmp.path() + "\\ZELQ"},
        {"temporary folder at a drive root", std::nullopt, "C:\\", "C:\\ZELQ"},
        {"unc folder", "\\\\srv\\home\\u", tmp.path(), "\\\\srv\\home\\u\\ZELQ"},
    };
    for (auto& c : cases) {
        EnvVar lad("LOCALAPPDATA", c.localAppData);
        EnvVar tmpVar("TMP", c.tmp), tempVar("TEMP", c.tmp);
        EXPECT_EQ(confDir(), c.dir) << c.name;
        EXPECT_EQ(confPath(), c.dir + "\\zelq.conf") << c.name;
    }
}
