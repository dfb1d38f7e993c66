// Client and configuration locations follow the environment at each call.
#include <gtest/gtest.h>

#include "src/tunnel/tunnel.h"
#include "tests/win/tunnel/support.h"

using namespace zelq;
using namespace zelq::test;

TEST(Locations, FollowProgramFilesLocalAppDataAndTheTemporaryFolder) {
    ScratchDir tmp("tmp");
    using Opt = std::optional<std::string>;
    struct {
        const char* name;
        Opt programFiles, localAppData, tmp;
        std::string awg, dir;
    } cases[] = {
        {"both set", "D:\\Programs", "C:\\Users\\u\\AppData\\Local", tmp.path(),
         "D:\\Programs\\AmneziaWG\\amneziawg.exe", "C:\\Users\\u\\AppData\\Local\\ZELQ"},
        {"empty ProgramFiles", "", "C:\\L", tmp.path(), "C:\\Program Files\\AmneziaWG\\amneziawg.exe", "C:\\L\\ZELQ"},
        {"unset ProgramFiles", std::nullopt, "C:\\L", tmp.path(), "C:\\Program Files\\AmneziaWG\\amneziawg.exe",
         "C:\\L\\ZELQ"},
        {"trailing backslashes", "D:\\Programs\\", "C:\\Local Data\\", tmp.path(),
         "D:\\Programs\\AmneziaWG\\amneziawg.exe", "C:\\Local Data\\ZELQ"},
        {"forward slashes and dots", "D:/Programs/./x/../", "C:/L//", tmp.path(),
         "D:\\Programs\\AmneziaWG\\amneziawg.exe", "C:\\L\\ZELQ"},
        {"unset LOCALAPPDATA", "D:\\P", std::nullopt, tmp.path(), "D:\\P\\AmneziaWG\\amneziawg.exe",
         tmp.path() + "\\ZELQ"},
        {"empty LOCALAPPDATA", "D:\\P", "", tmp.path() + "\\", "D:\\P\\AmneziaWG\\amneziawg.exe",
         tmp.path() + "\\ZELQ"},
        {"temporary folder at a drive root", "D:\\P", std::nullopt, "C:\\", "D:\\P\\AmneziaWG\\amneziawg.exe",
         "C:\\ZELQ"},
        {"unc folders", "\\\\srv\\apps\\", "\\\\srv\\home\\u", tmp.path(), "\\\\srv\\apps\\AmneziaWG\\amneziawg.exe",
         "\\\\srv\\home\\u\\ZELQ"},
    };
    for (auto& c : cases) {
        EnvVar pf("ProgramFiles", c.programFiles), lad("LOCALAPPDATA", c.localAppData);
        EnvVar tmpVar("TMP", c.tmp), tempVar("TEMP", c.tmp);
        EXPECT_EQ(awgExe(), c.awg) << c.name;
        EXPECT_EQ(confDir(), c.dir) << c.name;
        EXPECT_EQ(confPath(), c.dir + "\\zelq.conf") << c.name;
    }
}
