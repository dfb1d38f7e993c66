// Client installation: the built-in package, the system's real msiexec, and a
// stand-in msiexec (the fake client under that name) where failure is wanted.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/win32/files.h"
#include "platform/win32/folders.h"
#include "platform/win32/process.h"
#include "platform/win32/resource.h"
#include "core/cmdline.h"
#include "tests/support/case_name.h"
#include "tests/support/client.h"
#include "tests/support/win.h"

using namespace zelq;
using namespace zelq::test;

namespace {

constexpr const char* kPackageName = "amneziawg-amd64-2.0.0.msi";

// The folders directly inside `dir`.
std::vector<std::string> foldersIn(const std::string& dir, std::string_view prefix = "") {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fsPath(dir))) {
        std::string name = sys::narrow(e.path().filename().wstring());
        if (e.is_directory() && name.starts_with(prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A private world: a folder standing in for the system's temporary folder,
// a stand-in installer (the fake client under that name) that keeps a copy
// of the package it was given, and no client at its real location.
struct InstallBox : Sandbox {
    std::string systemTemp = dir / "system temp";
    std::string stored = dir / "stored";
    std::string installer = dir / "bin\\msiexec.exe";
    EnvVar storeVar{"ZELQ_FAKE_AWG_STORE", stored};
    InstallBox() : Sandbox("client", /*withClient=*/false) {
        copyFile(kFakeAwg, installer);
        std::filesystem::create_directories(fsPath(systemTemp));
        std::filesystem::create_directories(fsPath(stored));
    }
    // The stand-in installer and temporary folder.
    TunnelOptions standIn() const { return {.installer = installer, .packageParent = systemTemp}; }
};

}  // namespace

TEST(EnsureClient, PresentClientMeansNothingWrittenNothingRun) {
    for (bool asFolder : {false, true}) {
        InstallBox box;
        if (asFolder) std::filesystem::create_directories(fsPath(awgExe()));
        else copyFile(kFakeAwg, awgExe());
        setTunnelOptions(box.standIn());
        Result<void> r = ensureClient();
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
        EXPECT_TRUE(foldersIn(box.systemTemp).empty());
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
    InstallBox box;
    EnvVar exit("ZELQ_FAKE_AWG_EXIT", c.code), out("ZELQ_FAKE_AWG_OUTPUT", std::string(c.output));
    setTunnelOptions(box.standIn());
    Result<void> r = ensureClient();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
    // The installer got the package, byte for byte, with the silent arguments,
    // from a folder of its own made for this install and gone after it.
    auto calls = readCalls(box.log);
    ASSERT_EQ(calls.size(), 1u) << c.name;
    ASSERT_EQ(calls[0].args.size(), 4u) << c.name;
    std::string msi = calls[0].args[1];
    std::string folder = msi.substr(0, msi.find_last_of('\\'));
    EXPECT_EQ(folder.substr(0, folder.find_last_of('\\')), box.systemTemp) << msi;
    EXPECT_TRUE(folder.substr(folder.find_last_of('\\') + 1).starts_with("zelq-")) << msi;
    const std::vector<std::string> args = {"/i", msi, "/qn", "/norestart"};
    EXPECT_EQ(calls[0].args, args);
    EXPECT_EQ(calls[0].commandLine, commandLine(box.installer, args));
    EXPECT_TRUE(readFile(box.stored + "\\" + kPackageName) == res::programData("ZELQ_CLIENT_MSI").value())
        << "the package the installer read differs from the built-in one";
    EXPECT_FALSE(fileExists(folder)) << "the package's folder stays after the install";
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedInstaller, testing::ValuesIn(failedInstallCases), RowName());

TEST(EnsureClient, PackageCannotBeChangedOrDeletedWhileTheInstallerRuns) {
    InstallBox box;
    // The stand-in msiexec tries to open its package (argument 2) for writing and deleting.
    EnvVar probe("ZELQ_FAKE_AWG_PROBE_ARG", "2"), exit("ZELQ_FAKE_AWG_EXIT", "1603");
    setTunnelOptions(box.standIn());
    Result<void> r = ensureClient();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "install AmneziaWG: exit status 1603 probe: locked\n");
    // Once the installer is done the copy and its folder are gone.
    EXPECT_TRUE(foldersIn(box.systemTemp).empty());
}

TEST(EnsureClient, InstallerThatCannotStartIsAnInstallError) {
    InstallBox box;
    std::string missing = box.dir / "empty\\msiexec.exe";
    setTunnelOptions({.installer = missing});
    Result<void> r = ensureClient();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "install AmneziaWG: fork/exec " + missing + ": " + sys::systemMessage(r.error().code()) + " ");
}

TEST(EnsureClient, MissingTemporaryFolderGivesWriteMsiAndStartsNoInstaller) {
    InstallBox box;
    std::string missing = box.dir / "no such folder";
    TunnelOptions options = box.standIn();
    options.packageParent = missing;
    setTunnelOptions(options);
    Result<void> r = ensureClient();
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), "open " + missing + ": " + sys::systemMessage(r.error().code()));
    EXPECT_EQ(r.error().message(), "write msi: " + r.error().cause()->message());
    EXPECT_FALSE(fileExists(box.log)) << "an installer ran";
}

// Users may make folders in the system's temporary folder: one made there
// first under the name ours would get, or a link planted under it, must
// never become the package's folder.
struct TakenNameCase {
    const char* name;
    bool link;
};

const TakenNameCase takenNameCases[] = {
    {"a folder of the user's", false},
    {"a link to a folder of the user's", true},
};

class PackageFolderNameTaken : public testing::TestWithParam<TakenNameCase> {};

TEST_P(PackageFolderNameTaken, FailsWithWriteMsiAndNothingIsWrittenThere) {
    const TakenNameCase& c = GetParam();
    InstallBox box;
    std::string users = box.dir / "users folder";
    std::filesystem::create_directories(fsPath(users));
    std::string taken = box.systemTemp + "\\zelq-taken";
    std::optional<PlantedLink> link;
    if (c.link) {
        link.emplace(taken, users);
        ASSERT_TRUE(*link) << c.name;
    } else {
        std::filesystem::create_directories(fsPath(taken));
        users = taken;
    }
    TunnelOptions options = box.standIn();
    options.folderName = [] { return std::string("zelq-taken"); };
    setTunnelOptions(options);
    Result<void> r = ensureClient();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().message().starts_with("write msi: mkdir " + taken + ": ")) << r.error().message();
    EXPECT_TRUE(std::filesystem::is_empty(fsPath(users))) << c.name << ": something was written there";
    EXPECT_FALSE(fileExists(box.log)) << c.name << ": an installer ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageFolderNameTaken, testing::ValuesIn(takenNameCases), RowName());

TEST(EnsureClient, InstallsWithTheSystemsInstallerNotOneFoundInPathOrTheCurrentFolder) {
    // The real client location of this test prefix; the test holds the client lock.
    ScratchDir tmp("real");
    std::string log = tmp / "calls.log";
    auto before = foldersIn(files::systemTempDir(), "zelq-");
    // Stand-ins that only log, where a lookup by name would find them first.
    copyFile(kFakeAwg, tmp / "bin\\msiexec.exe");
    copyFile(kFakeAwg, tmp / "msiexec.exe");
    EnvVar path("PATH", tmp / "bin"), logVar("ZELQ_FAKE_AWG_LOG", log);
    CurrentDir here(tmp.path());
    std::string msiexec = process::systemProgram("msiexec.exe").value();
    (void)process::run(msiexec, {"/x", ZELQ_TEST_PRODUCT_CODE, "/qn"});  // installed or not
    ASSERT_FALSE(files::exists(awgExe())) << "client still installed at " << awgExe();

    Result<void> r = ensureClient();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(files::exists(awgExe()));
    EXPECT_EQ(foldersIn(files::systemTempDir(), "zelq-"), before) << "the package's folder stays after the install";
    EXPECT_FALSE(fileExists(log)) << "a stand-in installer ran";

    process::RunResult removed = process::run(msiexec, {"/x", ZELQ_TEST_PRODUCT_CODE, "/qn"});
    EXPECT_FALSE(removed.error) << removed.error->message();
}
