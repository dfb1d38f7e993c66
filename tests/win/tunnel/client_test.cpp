// Client installation: the built-in package, the system's real msiexec, and a
// stand-in msiexec (the fake client under that name) where failure is wanted.
#include <gtest/gtest.h>

#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/resource.h"
#include "src/tunnel/tunnel.h"
#include "tests/win/tunnel/support.h"

using namespace zelq;
using namespace zelq::test;

namespace {

const std::string kFakeAwg = hostPath(ZELQ_FAKE_AWG);
constexpr const char* kPackageName = "amneziawg-amd64-2.0.0.msi";

// A private world: client folder, temporary folder, PATH holding only a stand-in msiexec.
struct Sandbox {
    ScratchDir dir{"client"};
    std::string log = dir / "calls.log";
    std::string tmp = dir / "tmp";
    std::string bin = dir / "bin";
    EnvVar programFiles{"ProgramFiles", dir / "pf"};
    EnvVar tmpVar{"TMP", tmp}, tempVar{"TEMP", tmp};
    EnvVar path{"PATH", bin};
    EnvVar logVar{"ZELQ_FAKE_AWG_LOG", log};
    Sandbox() {
        copyFile(kFakeAwg, bin + "\\msiexec.exe");
        std::filesystem::create_directories(fsPath(tmp));
    }
};

}  // namespace

TEST(EnsureClient, PresentClientMeansNothingWrittenNothingRun) {
    for (bool asFolder : {false, true}) {
        Sandbox box;
        if (asFolder) std::filesystem::create_directories(fsPath(awgExe()));
        else copyFile(kFakeAwg, awgExe());
        Result<void> r = ensureClient();
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
        EXPECT_FALSE(fileExists(box.tmp + "\\" + kPackageName));
        EXPECT_FALSE(fileExists(box.log));
    }
}

TEST(EnsureClient, FailedInstallerReportsItsStatusAndOutput) {
    struct { const char* name; const char* code; const char* output; std::string want; } cases[] = {
        {"fatal error", "1603", "boom\r\n", "install AmneziaWG: exit status 1603 boom\r\n"},
        {"restart required is a failure", "3010", "", "install AmneziaWG: exit status 3010 "},
    };
    for (auto& c : cases) {
        Sandbox box;
        EnvVar exit("ZELQ_FAKE_AWG_EXIT", c.code), out("ZELQ_FAKE_AWG_OUTPUT", std::string(c.output));
        Result<void> r = ensureClient();
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
        // The installer got the package, byte for byte, with the silent arguments.
        std::string msi = box.tmp + "\\" + kPackageName;
        auto calls = readCalls(box.log);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/i", msi, "/qn", "/norestart"}));
        EXPECT_TRUE(calls[0].commandLine.starts_with("msiexec /i ")) << calls[0].commandLine;
        EXPECT_EQ(readFile(msi), std::string(res::programData("ZELQ_CLIENT_MSI").value()));
    }
}

TEST(EnsureClient, PackageCannotBeChangedOrDeletedWhileTheInstallerRuns) {
    Sandbox box;
    // The stand-in msiexec tries to open its package (argument 2) for writing and deleting.
    EnvVar probe("ZELQ_FAKE_AWG_PROBE_ARG", "2"), exit("ZELQ_FAKE_AWG_EXIT", "1603");
    Result<void> r = ensureClient();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "install AmneziaWG: exit status 1603 probe: locked\n");
    // Once the installer is done the copy is an ordinary file again.
    std::string msi = box.tmp + "\\" + kPackageName;
    EXPECT_TRUE(std::filesystem::remove(fsPath(msi)));
}

TEST(EnsureClient, MissingInstallerToolIsAnInstallError) {
    Sandbox box;
    EnvVar path("PATH", box.dir / "empty");
    Result<void> r = ensureClient();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "install AmneziaWG: exec: \"msiexec\": executable file not found in %PATH% ");
}

TEST(EnsureClient, UnwritableTemporaryFolderGivesWriteMsiAndStartsNoInstaller) {
    Sandbox box;
    std::string missing = box.dir / "no such folder";
    EnvVar tmpVar("TMP", missing), tempVar("TEMP", missing);
    Result<void> r = ensureClient();
    ASSERT_FALSE(r.has_value());
    std::string msi = missing + "\\" + kPackageName;
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), "open " + msi + ": " + sys::systemMessage(r.error().code()));
    EXPECT_EQ(r.error().message(), "write msi: " + r.error().cause()->message());
    EXPECT_FALSE(fileExists(box.log)) << "an installer ran";
}

TEST(EnsureClient, InstallsTheClientFromTheBuiltInPackageWithTheRealInstaller) {
    // The real client location of this test prefix; the test holds the client lock.
    ScratchDir tmp("real");
    EnvVar tmpVar("TMP", tmp.path()), tempVar("TEMP", tmp.path());
    run("msiexec", {"/x", ZELQ_TEST_PRODUCT_CODE, "/qn"});
    ASSERT_FALSE(files::exists(awgExe())) << "client still installed at " << awgExe();

    Result<void> r = ensureClient();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(files::exists(awgExe()));
    EXPECT_TRUE(fileExists(tmp / kPackageName)) << "the temporary copy stays";

    Ran removed = run("msiexec", {"/x", ZELQ_TEST_PRODUCT_CODE, "/qn"});
    EXPECT_FALSE(removed.error) << removed.error->message();
}
