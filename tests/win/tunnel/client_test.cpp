// Client installation: the built-in package, the system's real msiexec, and a
// stand-in msiexec (the fake client under that name) where failure is wanted.
#include <gtest/gtest.h>

#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/resource.h"
#include "core/cmdline.h"
#include "app/tunnel/tunnel.h"
#include "tests/support/case_name.h"
#include "tests/support/win.h"

using namespace zelq;
using namespace zelq::test;

namespace {

const std::string kFakeAwg = hostPath(ZELQ_FAKE_AWG);
constexpr const char* kPackageName = "amneziawg-amd64-2.0.0.msi";

void removeClientFile() {
    std::error_code ec;
    std::filesystem::remove_all(fsPath(awgExe()), ec);
}

// A private world: a temporary folder, a stand-in installer (the fake client
// under that name) and no client at its real location, which the test holds
// the lock for.
struct Sandbox {
    ScratchDir dir{"client"};
    std::string log = dir / "calls.log";
    std::string tmp = dir / "tmp";
    std::string installer = dir / "bin\\msiexec.exe";
    EnvVar tmpVar{"TMP", tmp}, tempVar{"TEMP", tmp};
    EnvVar logVar{"ZELQ_FAKE_AWG_LOG", log};
    Sandbox() {
        copyFile(kFakeAwg, installer);
        std::filesystem::create_directories(fsPath(tmp));
        removeClientFile();
    }
    ~Sandbox() { removeClientFile(); }
    ClientOptions standIn() const { return {installer}; }
};

}  // namespace

TEST(EnsureClient, PresentClientMeansNothingWrittenNothingRun) {
    for (bool asFolder : {false, true}) {
        Sandbox box;
        if (asFolder) std::filesystem::create_directories(fsPath(awgExe()));
        else copyFile(kFakeAwg, awgExe());
        Result<void> r = ensureClient(box.standIn());
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
        EXPECT_FALSE(fileExists(box.tmp + "\\" + kPackageName));
        EXPECT_FALSE(fileExists(box.log));
    }
}

struct FailedInstallCase {
    const char* name;
    const char* code;
    const char* output;
    std::string want;
};

const FailedInstallCase failedInstallCases[] = {
    {"fatal error", "1603", "boom\r\n", "install AmneziaWG: exit status 1603 boom\r\n"},
    {"restart required is a failure", "3010", "", "install AmneziaWG: exit status 3010 "},
};

class FailedInstaller : public testing::TestWithParam<FailedInstallCase> {};

TEST_P(FailedInstaller, ReportsItsStatusAndOutput) {
    const FailedInstallCase& c = GetParam();
    Sandbox box;
    EnvVar exit("ZELQ_FAKE_AWG_EXIT", c.code), out("ZELQ_FAKE_AWG_OUTPUT", std::string(c.output));
    Result<void> r = ensureClient(box.standIn());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
    // The installer got the package, byte for byte, with the silent arguments.
    std::string msi = box.tmp + "\\" + kPackageName;
    auto calls = readCalls(box.log);
    ASSERT_EQ(calls.size(), 1u) << c.name;
    const std::vector<std::string> args = {"/i", msi, "/qn", "/norestart"};
    EXPECT_EQ(calls[0].args, args);
    EXPECT_EQ(calls[0].commandLine, commandLine(box.installer, args));
    EXPECT_EQ(readFile(msi), std::string(res::programData("ZELQ_CLIENT_MSI").value()));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedInstaller, testing::ValuesIn(failedInstallCases), RowName());

TEST(EnsureClient, PackageCannotBeChangedOrDeletedWhileTheInstallerRuns) {
    Sandbox box;
    // The stand-in msiexec tries to open its package (argument 2) for writing and deleting.
    EnvVar probe("ZELQ_FAKE_AWG_PROBE_ARG", "2"), exit("ZELQ_FAKE_AWG_EXIT", "1603");
    Result<void> r = ensureClient(box.standIn());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "install AmneziaWG: exit status 1603 probe: locked\n");
    // Once the installer is done the copy is an ordinary file again.
    std::string msi = box.tmp + "\\" + kPackageName;
    EXPECT_TRUE(std::filesystem::remove(fsPath(msi)));
}

TEST(EnsureClient, InstallerThatCannotStartIsAnInstallError) {
    Sandbox box;
    std::string missing = box.dir / "empty\\msiexec.exe";
    Result<void> r = ensureClient({missing});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "install AmneziaWG: fork/exec " + missing + ": " + sys::systemMessage(r.error().code()) + " ");
}

TEST(EnsureClient, UnwritableTemporaryFolderGivesWriteMsiAndStartsNoInstaller) {
    Sandbox box;
    std::string missing = box.dir / "no such folder";
    EnvVar tmpVar("TMP", missing), tempVar("TEMP", missing);
    Result<void> r = ensureClient(box.standIn());
    ASSERT_FALSE(r.has_value());
    std::string msi = missing + "\\" + kPackageName;
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), "open " + msi + ": " + sys::systemMessage(r.error().code()));
    EXPECT_EQ(r.error().message(), "write msi: " + r.error().cause()->message());
    EXPECT_FALSE(fileExists(box.log)) << "an installer ran";
}

// The installer opens the copy by its path again: a link on the way could
// hand it another package than the one written and held.
struct PackageLinkCase {
    const char* name;
    bool folderLink;
};

const PackageLinkCase packageLinkCases[] = {
    {"temporary folder is a link", true},
    {"package name is a link", false},
};

class PackageCopyThroughALink : public testing::TestWithParam<PackageLinkCase> {};

TEST_P(PackageCopyThroughALink, IsRefusedAndNothingIsWrittenThere) {
    const PackageLinkCase& c = GetParam();
    Sandbox box;
    std::string elsewhere = box.dir / "elsewhere";
    std::filesystem::create_directories(fsPath(elsewhere));
    std::string victim = elsewhere + "\\" + kPackageName;
    writeFile(victim, "someone else's file");
    std::string tmp = box.dir / "linked tmp";
    if (!c.folderLink) std::filesystem::create_directories(fsPath(tmp));
    PlantedLink link(c.folderLink ? tmp : tmp + "\\" + kPackageName, c.folderLink ? elsewhere : victim);
    ASSERT_TRUE(link) << c.name;
    EnvVar tmpVar("TMP", tmp), tempVar("TEMP", tmp);
    Result<void> r = ensureClient(box.standIn());
    ASSERT_FALSE(r.has_value()) << c.name;
    std::string msi = tmp + "\\" + kPackageName;
    EXPECT_TRUE(r.error().message().starts_with("write msi: open " + msi + ": refused, ")) << r.error().message();
    EXPECT_EQ(readFile(victim), "someone else's file") << c.name;
    EXPECT_FALSE(fileExists(box.log)) << c.name << ": an installer ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageCopyThroughALink, testing::ValuesIn(packageLinkCases), RowName());

TEST(EnsureClient, InstallsWithTheSystemsInstallerNotOneFoundInPathOrTheCurrentFolder) {
    // The real client location of this test prefix; the test holds the client lock.
    ScratchDir tmp("real");
    std::string log = tmp / "calls.log";
    EnvVar tmpVar("TMP", tmp.path()), tempVar("TEMP", tmp.path());
    // Stand-ins that only log, where a lookup by name would find them first.
    copyFile(kFakeAwg, tmp / "bin\\msiexec.exe");
    copyFile(kFakeAwg, tmp / "msiexec.exe");
    EnvVar path("PATH", tmp / "bin"), logVar("ZELQ_FAKE_AWG_LOG", log);
    CurrentDir here(tmp.path());
    std::string msiexec = systemProgram("msiexec.exe").value();
    (void)run(msiexec, {"/x", ZELQ_TEST_PRODUCT_CODE, "/qn"});  // installed or not
    ASSERT_FALSE(files::exists(awgExe())) << "client still installed at " << awgExe();

    Result<void> r = ensureClient();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(files::exists(awgExe()));
    EXPECT_TRUE(fileExists(tmp / kPackageName)) << "the temporary copy stays";
    EXPECT_FALSE(fileExists(log)) << "a stand-in installer ran";

    Finished removed = run(msiexec, {"/x", ZELQ_TEST_PRODUCT_CODE, "/qn"});
    EXPECT_FALSE(removed.error) << removed.error->message();
}
