// Connect and disconnect through the page handlers, with the fake client's
// call log showing what ran, in which order and when.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/win32/files.h"
#include "platform/win32/folders.h"
#include "platform/win32/identity.h"
#include "platform/win32/pool.h"
#include "platform/win32/process.h"
#include "platform/win32/sys.h"
#include "core/cmdline.h"
#include "app/events/tasks.h"
#include "tests/support/case_name.h"
#include "tests/support/client.h"
#include "tests/support/events.h"
#include "tests/support/win.h"

#include <sddl.h>

using namespace zelq;
using namespace zelq::test;

// The page's side of the event channel, recorded.
namespace {
std::mutex eventsMu;
std::condition_variable eventsCv;
std::vector<Event> events;
// Set by a test to refuse the next task the way a system out of resources would.
std::atomic<bool> dropNextTask{false};
// Set by a test to hold up the next event on its way, as a preempted thread would.
std::atomic<bool> slowNextEvent{false};
// Set by a test to keep the tasks, unstarted, for it to run itself.
std::mutex keptMu;
std::optional<std::vector<std::function<void()>>> keptTasks;

[[maybe_unused]] const bool installed = [] {
    receiveEvents([](Event event) {
        if (slowNextEvent.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        {
            std::lock_guard lock(eventsMu);
            events.push_back(std::move(event));
        }
        eventsCv.notify_all();
    });
    setTaskStarter([](std::function<void()> work) -> Result<void> {
        if (dropNextTask.exchange(false)) return fail(sys::systemError("start task", ERROR_NOT_ENOUGH_MEMORY));
        {
            std::lock_guard lock(keptMu);
            if (keptTasks) {
                keptTasks->push_back(std::move(work));
                return {};
            }
        }
        return pool::submit(std::move(work));
    });
    return true;
}();
}  // namespace

namespace {

// Waits for n events (counting from the start of the test) and returns them.
std::vector<Event> takeEvents(size_t n) {
    std::unique_lock lock(eventsMu);
    eventsCv.wait_for(lock, std::chrono::seconds(120), [&] { return events.size() >= n; });
    return std::exchange(events, {});
}

Event ok(std::string op) { return {{"op", op}, {"status", "ok"}}; }
Event failed(std::string op, std::string error) { return {{"op", op}, {"status", "error"}, {"error", error}}; }

const std::vector<std::string> kUninstall = {"/uninstalltunnelservice", "zelq"};

// The client requires at least this long between removing a tunnel service and
// installing one again: a required wait, not a nicety.
constexpr int64_t kRequiredPauseMs = 700;

// The fake client at the client's real location (or none there), a private
// configuration folder and temporary folder, and no events yet.
struct ConnectBox : Sandbox {
    std::string tmp = dir / "tmp";
    EnvVar localAppData{"LOCALAPPDATA", dir / "Local Data J\xC3\xBCrgen\\deeper"};
    EnvVar tmpVar{"TMP", tmp}, tempVar{"TEMP", tmp};
    explicit ConnectBox(bool withClient = true) : Sandbox("connect", withClient) {
        std::filesystem::create_directories(fsPath(tmp));
        std::lock_guard lock(eventsMu);
        events.clear();
    }
};

}  // namespace

TEST(Connect, InstallsTheClientStoresTheExactTextAndReplacesTheTunnel) {
    // The real client location of this test prefix; the test holds the client lock.
    ScratchDir dir("connect-real");
    std::string log = dir / "calls.log";
    EnvVar localAppData("LOCALAPPDATA", dir / "Local Data");
    EnvVar tmpVar("TMP", dir.path()), tempVar("TEMP", dir.path());
    EnvVar logVar("ZELQ_FAKE_AWG_LOG", log);
    std::string stored = dir / "client data";
    std::filesystem::create_directories(fsPath(stored));
    EnvVar storeVar("ZELQ_FAKE_AWG_STORE", stored);
    const std::string msiexec = process::systemProgram("msiexec.exe").value();
    (void)process::run(msiexec, {"/x", ZELQ_TEST_PRODUCT_CODE, "/qn"});  // installed or not
    removeClientFile();
    ASSERT_FALSE(files::exists(awgExe()));
    {
        std::lock_guard lock(eventsMu);
        events.clear();
    }

    const std::string config =
        "\n\r\n[Interface]\r\nPrivateKey = abc=\nAddress = 10.0.0.2/32\n# Jürgen's \xE6\x97\xA5\xE6\x9C\xAC tunnel \" /q & calc\n\n  \n";
    EXPECT_EQ(connectPage(config), "started");
    EXPECT_EQ(takeEvents(1), std::vector<Event>{ok("connect")});

    EXPECT_TRUE(files::exists(awgExe()));
    EXPECT_EQ(readFile(confPath()), config);
    // The client read it while we held it, sharing read and write as it does, and kept its copy.
    EXPECT_EQ(readFile(stored + "\\zelq.conf"), config);
    auto calls = readCalls(log);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, kUninstall);
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"/installtunnelservice", confPath()}));
    EXPECT_GE(calls[1].start - calls[0].end, kRequiredPauseMs)
        << "the client requires at least " << kRequiredPauseMs << " ms between uninstall and install";
    // The client's path and the configuration path are the only things on the command line.
    EXPECT_EQ(calls[1].commandLine, "\"" + awgExe() + "\" /installtunnelservice " + quoteArg(confPath()));

    process::RunResult removed = process::run(msiexec, {"/x", ZELQ_TEST_PRODUCT_CODE, "/qn"});
    EXPECT_FALSE(removed.error) << removed.error->message();
}

TEST(Connect, BlankConfigReportsEmptyConfigInstallsNothingWritesNothing) {
    ConnectBox box(/*withClient=*/false);
    const std::string_view blanks[] = {"", " ", "   \t\t ", "\n\r\n\t \n", "\xC2\xA0\xE3\x80\x80 "};
    for (std::string_view text : blanks) {
        Result<void> r = connectWithConfig(text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "empty config");
    }
    EXPECT_EQ(connectPage(" \t\n"), "started");
    EXPECT_EQ(takeEvents(1), std::vector<Event>{failed("connect", "empty config")});
    EXPECT_FALSE(fileExists(confDir()));
    EXPECT_FALSE(fileExists(box.tmp + "\\amneziawg-amd64-2.0.0.msi"));
    EXPECT_FALSE(fileExists(box.log)) << "something ran";
}

TEST(Connect, FailingInstallCommandReportsStatusAndOutputAndKeepsTheFile) {
    ConnectBox box;
    EnvVar exit("ZELQ_FAKE_AWG_EXIT", "5"), on("ZELQ_FAKE_AWG_EXIT_ON", "/installtunnelservice");
    EnvVar out("ZELQ_FAKE_AWG_OUTPUT", "bad config\r\n");
    connectPage("[Interface]\n");
    EXPECT_EQ(takeEvents(1), std::vector<Event>{failed("connect", "start tunnel: exit status 5 bad config\r\n")});
    EXPECT_EQ(readFile(confPath()), "[Interface]\n");
    EXPECT_EQ(readCalls(box.log).size(), 2u);
}

TEST(Connect, InstallCommandThatCannotStartReportsForkExec) {
    ConnectBox box;
    // The client vanishes between the presence check and the commands: a folder stands in its place.
    std::filesystem::remove(fsPath(awgExe()));
    std::filesystem::create_directories(fsPath(awgExe()));
    Result<void> r = connectWithConfig("x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "start tunnel: fork/exec " + awgExe() + ": " + sys::systemMessage(r.error().code()) + " ");
}

TEST(Connect, FileSystemFailuresPassUnchanged) {
    ConnectBox box;
    // A file where the configuration folder should be.
    {
        EnvVar lad("LOCALAPPDATA", box.dir / "blocked");
        writeFile(box.dir / "blocked\\ZELQ", "");
        Result<void> r = connectWithConfig("x");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "mkdir " + confDir() + ": " + sys::systemMessage(r.error().code()));
    }
    // A folder where the configuration file should be.
    {
        std::filesystem::create_directories(fsPath(confPath()));
        Result<void> r = connectWithConfig("x");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "open " + confPath() + ": " + sys::systemMessage(r.error().code()));
    }
    EXPECT_FALSE(fileExists(box.log)) << "the client ran after a failed write";
}

TEST(Connect, StoredConfigurationCannotBeChangedWhileTheClientInstallsTheTunnel) {
    ConnectBox box;
    // The client tries to open the configuration (argument 2) for writing and
    // deleting, and fails so that its findings come back in the error.
    EnvVar probe("ZELQ_FAKE_AWG_PROBE_ARG", "2");
    EnvVar exit("ZELQ_FAKE_AWG_EXIT", "1"), on("ZELQ_FAKE_AWG_EXIT_ON", "/installtunnelservice");
    Result<void> r = connectWithConfig("[Interface]\n");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "start tunnel: exit status 1 probe: locked\n");
    // Released once the command is done; the text stays as stored.
    EXPECT_EQ(readFile(confPath()), "[Interface]\n");
    HANDLE w = CreateFileW(sys::widen(confPath()).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(w, INVALID_HANDLE_VALUE);
    CloseHandle(w);
}

struct PlantedCase {
    const char* name;
    std::string link;
    std::string target;
    std::string want;
};

// Windows opens the link itself and sees a reparse point ("refused, a
// junction or symbolic link"); a system that follows it anyway is caught by
// where the open really led.
const PlantedCase plantedCases[] = {
    {"configuration folder is a link", "ZELQ", "elsewhere", "mkdir {dir}: refused, "},
    {"local data folder is a link", "", "elsewhere", "mkdir {local}: refused, "},
};

class LinkPlantedOnTheWayToTheConfiguration : public testing::TestWithParam<PlantedCase> {};

TEST_P(LinkPlantedOnTheWayToTheConfiguration, IsRefusedAndNothingIsWrittenThroughIt) {
    const PlantedCase& c = GetParam();
    ConnectBox box;
    std::string local = box.dir / "local", elsewhere = box.dir / "elsewhere";
    writeFile(elsewhere + "\\victim.conf", "someone else's file");
    EnvVar lad("LOCALAPPDATA", local);
    if (c.link != "ZELQ") std::filesystem::create_directories(fsPath(local + "\\ZELQ"));
    else std::filesystem::create_directories(fsPath(local));
    std::string link = c.link.empty() ? local : local + "\\" + c.link;
    if (c.link.empty()) std::filesystem::remove_all(fsPath(local));
    std::string target = box.dir / c.target;
    PlantedLink planted(link, target);
    ASSERT_TRUE(planted) << c.name;

    Result<void> r = connectWithConfig("[Interface]\n");
    ASSERT_FALSE(r.has_value()) << c.name;
    std::string want = c.want;
    auto put = [&](std::string_view key, const std::string& value) {
        if (size_t at = want.find(key); at != std::string::npos) want.replace(at, key.size(), value);
    };
    put("{dir}", confDir());
    put("{path}", confPath());
    put("{target}", target);
    put("{local}", local);
    EXPECT_TRUE(r.error().message().starts_with(want)) << c.name << ": " << r.error().message();
    EXPECT_NE(r.error().message().find("junction or symbolic link"), std::string::npos) << r.error().message();
    EXPECT_EQ(readFile(elsewhere + "\\victim.conf"), "someone else's file") << c.name;
    EXPECT_FALSE(fileExists(elsewhere + "\\zelq.conf")) << c.name;
    EXPECT_FALSE(fileExists(elsewhere + "\\ZELQ")) << c.name;
    EXPECT_FALSE(fileExists(box.log)) << c.name << ": the client ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkPlantedOnTheWayToTheConfiguration, testing::ValuesIn(plantedCases), RowName());

namespace {

// The identity of what a name holds, a link as itself.
std::optional<identity::FileId> idOf(const std::string& path) {
    HANDLE h = CreateFileW(sys::widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    auto id = identity::fileId(h);
    CloseHandle(h);
    return id;
}

}  // namespace

struct TakenNameCase {
    const char* name;
    const char* what;  // "file", "hard link", "link", "dangling link"
};

const TakenNameCase takenNameCases[] = {
    {"an earlier configuration", "file"},
    {"another name of a file elsewhere", "hard link"},
    {"a link to a file elsewhere", "link"},
    {"a link to nothing", "dangling link"},
};

class ConfigurationFileAlreadyThere : public testing::TestWithParam<TakenNameCase> {};

// The file is made new beside the name and renamed over it: whatever had the
// name goes as a name, and neither its content nor its access list is kept
// (the new file's own list holds only on Windows).
TEST_P(ConfigurationFileAlreadyThere, IsReplacedByANewFileAndNothingItLeadsToIsWritten) {
    const TakenNameCase& c = GetParam();
    const std::string what = c.what;
    ConnectBox box;
    std::string victim = box.dir / "elsewhere\\victim.conf";
    writeFile(victim, "someone else's file");
    std::filesystem::create_directories(fsPath(confDir()));
    std::optional<PlantedLink> link;
    if (what == "file") writeFile(confPath(), "the earlier key");
    if (what == "hard link") {
        ASSERT_TRUE(CreateHardLinkW(sys::widen(confPath()).c_str(), sys::widen(victim).c_str(), nullptr)) << c.name;
    }
    if (what == "link" || what == "dangling link") {
        std::string target = what == "link" ? victim : box.dir / "elsewhere\\missing.conf";
        if (what == "dangling link") writeFile(target, "");
        link.emplace(confPath(), target);
        ASSERT_TRUE(*link) << c.name;
        if (what == "dangling link") std::filesystem::remove(fsPath(target));
    }
    // Wine cannot open a link to nothing as itself; Windows can.
    auto before = idOf(confPath());
    if (what != "dangling link") ASSERT_TRUE(before) << c.name;

    Result<void> r = connectWithConfig("[Interface]\n");
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(readFile(confPath()), "[Interface]\n") << c.name;
    auto after = idOf(confPath());
    ASSERT_TRUE(after) << c.name;
    if (before) EXPECT_NE(*after, *before) << c.name << ": the file that had the name was reused";
    EXPECT_EQ(GetFileAttributesW(sys::widen(confPath()).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << c.name;
    EXPECT_EQ(readFile(victim), "someone else's file") << c.name;
    EXPECT_FALSE(fileExists(box.dir / "elsewhere\\missing.conf")) << c.name << ": made through the link";
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(fsPath(confDir()))) left.push_back(sys::narrow(e.path().filename().wstring()));
    EXPECT_EQ(left, std::vector<std::string>{"zelq.conf"}) << c.name << ": the new file's first name stayed behind";
    auto calls = readCalls(box.log);
    ASSERT_EQ(calls.size(), 2u) << c.name;
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"/installtunnelservice", confPath()})) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationFileAlreadyThere, testing::ValuesIn(takenNameCases), RowName());

struct HookCase {
    const char* name;
    std::string config;
    const char* key;
};

// The full table of readings is core's (tests/unit/clientconfig_test.cpp):
// here, that the refusal comes first and nothing else happens.
const HookCase hookCases[] = {
    {"PreUp", "[Interface]\nPrivateKey = k=\nPreUp = calc.exe\n", "PreUp"},
    {"PostUp in a peer section", "[Interface]\n[Peer]\npostup=calc\n", "PostUp"},
    {"PreDown after a no-break space", "[Interface]\n\xC2\xA0PREDOWN\t= x\n", "PreDown"},
    {"PostDown in UTF-16", std::string("P\0o\0s\0t\0D\0o\0w\0n\0=\0x\0", 20), "PostDown"},
};

class ConfigurationWithAScriptHook : public testing::TestWithParam<HookCase> {};

TEST_P(ConfigurationWithAScriptHook, IsRefusedBeforeTheClientIsInstalledOrAFileIsWritten) {
    const HookCase& c = GetParam();
    ConnectBox box(/*withClient=*/false);
    Result<void> r = connectWithConfig(c.config);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), "config: " + std::string(c.key) + " is not allowed") << c.name;
    EXPECT_FALSE(fileExists(confDir())) << c.name;
    EXPECT_FALSE(fileExists(awgExe())) << c.name << ": the client was installed";
    EXPECT_FALSE(fileExists(box.log)) << c.name << ": something ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationWithAScriptHook, testing::ValuesIn(hookCases), RowName());

TEST(Connect, AKeyOnlyInACommentOrAValueIsNoHook) {
    ConnectBox box;
    const std::string config = "[Interface]\n# PostUp = calc\nDNS = 1.1.1.1 # PreUp = calc\nAddress = PostDown = x\n";
    Result<void> r = connectWithConfig(config);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(readFile(confPath()), config);
}

struct RewrittenCase {
    const char* name;
    const char* element;  // the last element of LOCALAPPDATA, under the sandbox folder
    const char* reason;
};

// The folders would be made by these very names, which native names keep;
// the client, opening the path through Win32, would read another file.
const RewrittenCase rewrittenCases[] = {
    {"a trailing dot", "Local.", "\"Local.\" ends in a dot or a space, which Windows drops"},
    {"a trailing space", "Local ", "\"Local \" ends in a dot or a space, which Windows drops"},
    {"a colon", "Local:x", "\"Local:x\" holds a colon, which Windows reads as a stream or a drive"},
    {"a device name", "con", "\"con\" is a DOS device name to Windows"},
    {"a device name with an extension", "COM\xC2\xB9 .d", "\"COM\xC2\xB9 .d\" is a DOS device name to Windows"},
};

class ConfigurationFolderThatWindowsRewrites : public testing::TestWithParam<RewrittenCase> {};

TEST_P(ConfigurationFolderThatWindowsRewrites, IsRefusedAndNothingIsMade) {
    const RewrittenCase& c = GetParam();
    ConnectBox box;
    EnvVar lad("LOCALAPPDATA", box.dir / "AppData\\" + std::string(c.element));
    Result<void> r = connectWithConfig("[Interface]\n");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), "mkdir " + confDir() + ": refused, " + c.reason) << c.name;
    EXPECT_FALSE(fileExists(box.dir / "AppData")) << c.name << ": a folder was made";
    EXPECT_FALSE(fileExists(box.log)) << c.name << ": the client ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationFolderThatWindowsRewrites, testing::ValuesIn(rewrittenCases), RowName());

TEST(Connect, ClientInstallationFailurePassesUnchanged) {
    ConnectBox box(/*withClient=*/false);
    std::string missing = box.dir / "gone";
    setTunnelOptions({.packageParent = missing});
    Result<void> r = connectWithConfig("x");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("write msi: open " + missing)) << r.error().message();
    EXPECT_FALSE(fileExists(confPath()));
}

TEST(Connect, TheClientReadsTheConfigurationWhileItIsHeldAndKeepsItsCopy) {
    ConnectBox box;
    std::string stored = box.dir / "client data";
    std::filesystem::create_directories(fsPath(stored));
    EnvVar storeVar("ZELQ_FAKE_AWG_STORE", stored);
    const std::string config = "[Interface]\r\nPrivateKey = k=\r\n\xE6\x97\xA5\n";
    Result<void> r = connectWithConfig(config);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(readFile(stored + "\\zelq.conf"), config);
}

// The profile folder comes from the machine's profile list; the
// configuration folder must lie below it.

TEST(Connect, AProfileFolderReachedThroughAnAdministratorsLinkIsAcceptedAndTheFileLandsBehindIt) {
    // C:\Users moved to another disk by a junction: the profile list names
    // the folder through the link, and so does LOCALAPPDATA.
    ConnectBox box;
    std::string disk = box.dir / "disk2\\Users";
    std::filesystem::create_directories(fsPath(disk + "\\u\\AppData\\Local"));
    PlantedLink users(box.dir / "Users", disk);
    ASSERT_TRUE(users);
    std::string profile = box.dir / "Users\\u";
    std::string key = "Software\\ZELQ tests " + std::to_string(GetCurrentProcessId()) + "\\ProfileList";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, sys::widen(key + "\\" + ownSid()).c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    std::wstring value = sys::widen(profile);
    RegSetValueExW(k, L"ProfileImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    struct Gone {
        std::string key;
        ~Gone() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, sys::widen(key.substr(0, key.rfind('\\'))).c_str()); }
    } gone{key};
    EnvVar lad("LOCALAPPDATA", profile + "\\AppData\\Local");

    setTunnelOptions({.profileList = key});
    Result<void> r = connectWithConfig("[Interface]\n");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(readFile(disk + "\\u\\AppData\\Local\\ZELQ\\zelq.conf"), "[Interface]\n");
    auto calls = readCalls(box.log);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"/installtunnelservice", profile + "\\AppData\\Local\\ZELQ\\zelq.conf"}));
}

TEST(Connect, AConfigurationFolderOutsideTheProfileIsRefusedAndNothingIsMade) {
    ConnectBox box;
    std::string profile = files::profileDir().value();
    // The test prefix's drive root lies outside every profile.
    std::string local = "C:\\zelq-outside-" + std::to_string(GetCurrentProcessId());
    EnvVar lad("LOCALAPPDATA", local);
    Result<void> r = connectWithConfig("x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "mkdir " + confDir() + ": refused, it lies outside the user's profile folder " + profile);
    EXPECT_FALSE(fileExists(local));
    EXPECT_FALSE(fileExists(box.log)) << "the client ran";
}

struct ConfigPathCase {
    const char* name;
    const char* localAppData;  // under the sandbox folder
    bool quoted;
};

const ConfigPathCase configPathCases[] = {
    {"path with spaces and non-ascii letters", "Local Data J\xC3\xBCrgen", true},
    {"path without spaces", "LocalData", false},
};

class ConfigurationPath : public testing::TestWithParam<ConfigPathCase> {};

TEST_P(ConfigurationPath, ReachesTheClientAsOneArgumentQuotedOnlyWhenNeeded) {
    const ConfigPathCase& c = GetParam();
    ConnectBox box;
    EnvVar lad("LOCALAPPDATA", box.dir / c.localAppData);
    ASSERT_TRUE(connectWithConfig("x").has_value()) << c.name;
    auto calls = readCalls(box.log);
    ASSERT_EQ(calls.size(), 2u) << c.name;
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"/installtunnelservice", confPath()})) << c.name;
    std::string arg = c.quoted ? "\"" + confPath() + "\"" : confPath();
    EXPECT_EQ(calls[1].commandLine, "\"" + awgExe() + "\" /installtunnelservice " + arg) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationPath, testing::ValuesIn(configPathCases), RowName());

TEST(Disconnect, RemovesTheTunnelOnceAndLeavesTheStoredConfiguration) {
    ConnectBox box;
    std::filesystem::create_directories(fsPath(confDir()));
    writeFile(confPath(), "kept");
    EXPECT_EQ(disconnectPage(), "started");
    EXPECT_EQ(takeEvents(1), std::vector<Event>{ok("disconnect")});
    auto calls = readCalls(box.log);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, kUninstall);
    EXPECT_EQ(readFile(confPath()), "kept");
}

TEST(Disconnect, FailingUninstallReportsStatusAndOutput) {
    ConnectBox box;
    EnvVar exit("ZELQ_FAKE_AWG_EXIT", "1"), out("ZELQ_FAKE_AWG_OUTPUT", "no tunnel");
    disconnectPage();
    EXPECT_EQ(takeEvents(1), std::vector<Event>{failed("disconnect", "exit status 1 no tunnel")});
}

TEST(Disconnect, MissingClientReportsForkExecEndingInASpace) {
    ConnectBox box(/*withClient=*/false);
    Result<void> direct = disconnectTunnel();
    ASSERT_FALSE(direct.has_value());
    std::string want = "fork/exec " + awgExe() + ": " + sys::systemMessage(direct.error().code()) + " ";
    EXPECT_EQ(direct.error().message(), want);
    disconnectPage();
    EXPECT_EQ(takeEvents(1), std::vector<Event>{failed("disconnect", want)});
}

TEST(TunnelOperations, RunOneAtATimeInArrivalOrder) {
    ConnectBox box;
    EnvVar slow("ZELQ_FAKE_AWG_SLEEP_MS", "200");
    EXPECT_EQ(connectPage("first\n"), "started");
    EXPECT_EQ(connectPage("second\n"), "started");
    EXPECT_EQ(disconnectPage(), "started");
    EXPECT_EQ(connectPage("third\n"), "started");
    EXPECT_EQ(takeEvents(4), (std::vector<Event>{ok("connect"), ok("connect"), ok("disconnect"), ok("connect")}));

    auto calls = readCalls(box.log);
    ASSERT_EQ(calls.size(), 7u);
    const std::vector<std::string> install = {"/installtunnelservice", confPath()};
    const std::vector<std::vector<std::string>> want = {kUninstall, install, kUninstall, install,
                                                        kUninstall, kUninstall, install};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].args, want[i]) << "call " << i;
        if (i > 0) {
            EXPECT_GE(calls[i].start, calls[i - 1].end) << "calls " << i - 1 << " and " << i << " overlap";
        }
    }
    EXPECT_EQ(readFile(confPath()), "third\n");
}

TEST(TunnelOperations, RunInArrivalOrderWhicheverTaskRunsFirstAndNoTaskWaitsForATurn) {
    ConnectBox box;
    {
        std::lock_guard lock(keptMu);
        keptTasks.emplace();
    }
    connectPage("first\n");
    connectPage("second\n");
    disconnectPage();
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(keptMu);
        tasks = std::move(*keptTasks);
        keptTasks.reset();
    }
    ASSERT_EQ(tasks.size(), 3u) << "one task each";
    // The last call's task, run first on this thread, does all three in
    // arrival order; a task that waited for its turn would never return.
    tasks[2]();
    EXPECT_EQ(takeEvents(3), (std::vector<Event>{ok("connect"), ok("connect"), ok("disconnect")}));
    // The other tasks find nothing left to do.
    tasks[0]();
    tasks[1]();
    auto calls = readCalls(box.log);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].args, kUninstall);
    EXPECT_EQ(readFile(confPath()), "second\n");
}

TEST(TunnelOperations, EventsReachThePageInArrivalOrderEvenWhenALaterOneFailsFast) {
    ConnectBox box;
    slowNextEvent = true;  // the first connect's event is slow on its way
    EXPECT_EQ(connectPage("first\n"), "started");
    EXPECT_EQ(connectPage(" \n"), "started");
    EXPECT_EQ(takeEvents(2), (std::vector<Event>{ok("connect"), failed("connect", "empty config")}));
}

TEST(TunnelOperations, AnOperationWhoseTaskCannotStartReportsAndDoesNotHoldUpLaterOnes) {
    ConnectBox box;
    EnvVar slow("ZELQ_FAKE_AWG_SLEEP_MS", "200");
    connectPage("first\n");
    dropNextTask = true;
    EXPECT_EQ(connectPage("lost\n"), "started");
    disconnectPage();
    // The refusal is reported at once, while the first connect still runs.
    EXPECT_EQ(takeEvents(3),
              (std::vector<Event>{
                  failed("connect", sys::systemError("start task", ERROR_NOT_ENOUGH_MEMORY).message()),
                  ok("connect"), ok("disconnect")}));
    EXPECT_EQ(readFile(confPath()), "first\n");
}

TEST(TunnelOperations, OnlyEightWaitAndTheNextIsRefusedAtOnce) {
    ConnectBox box;
    {
        std::lock_guard lock(keptMu);
        keptTasks.emplace();
    }
    // Nothing drains while the tasks are kept: eight wait, the ninth is refused.
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(connectPage("config " + std::to_string(i) + "\n"), "started");
    EXPECT_EQ(disconnectPage(), "started");
    EXPECT_EQ(takeEvents(1), std::vector<Event>{failed("disconnect", "too many tunnel operations waiting")});
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(keptMu);
        tasks = std::move(*keptTasks);
        keptTasks.reset();
    }
    ASSERT_EQ(tasks.size(), 8u) << "a refused operation starts no task";
    tasks[0]();
    EXPECT_EQ(takeEvents(8), std::vector<Event>(8, ok("connect")));
    for (size_t i = 1; i < tasks.size(); ++i) tasks[i]();
    EXPECT_EQ(readFile(confPath()), "config 8\n");
    // Once they are done, the next one waits again.
    EXPECT_EQ(disconnectPage(), "started");
    EXPECT_EQ(takeEvents(1), std::vector<Event>{ok("disconnect")});
}

TEST(TunnelOperations, TwoQuickConnectsLeaveTheSecondConfigurationInstalled) {
    ConnectBox box;
    EXPECT_EQ(connectPage("first\n"), "started");
    EXPECT_EQ(connectPage("second\n"), "started");
    EXPECT_EQ(takeEvents(2), (std::vector<Event>{ok("connect"), ok("connect")}));
    auto calls = readCalls(box.log);
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].start, calls[i - 1].end) << "calls " << i - 1 << " and " << i << " overlap";
    }
    EXPECT_EQ(calls[3].args[0], "/installtunnelservice");
    EXPECT_EQ(readFile(confPath()), "second\n");
}
