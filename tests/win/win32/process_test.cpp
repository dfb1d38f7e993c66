// The command runner against real child processes.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/win32/process.h"
#include "core/cmdline.h"
#include "tests/support/case_name.h"
#include "tests/support/win.h"

using namespace zelq;
using namespace zelq::test;

namespace {

const std::string kChild = hostPath(ZELQ_RUN_CHILD);
const std::string kFakeAwg = hostPath(ZELQ_FAKE_AWG);

struct QuotingCase {
    const char* name;
    std::vector<std::string> args;
};

const QuotingCase quotingCases[] = {
    {"plain, spaces and tabs", {"plain", "two words", "tab\there"}},
    {"empty items", {"", "empty items", ""}},
    {"quotes", {"a\"b", "\"", "\"\"", "say \"hi\""}},
    {"trailing backslashes", {"C:\\dir\\", "C:\\dir with space\\", "\\\\server\\share\\"}},
    {"backslashes before quotes", {"a\\\"b", "a\\\\\"b", "end\\\\", "spaced end\\\\ "}},
    {"client arguments", {"/installtunnelservice", "C:\\Users\\Jürgen Ö\\AppData\\Local\\ZELQ\\zelq.conf"}},
    {"shell characters", {"\" /injected", "& calc.exe", "%PATH%", "^|<>"}},
};

std::vector<std::string> argvOf(const std::string& line) {
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(sys::widen(line).c_str(), &n);
    std::vector<std::string> out;
    for (int i = 1; i < n; ++i) out.push_back(sys::narrow(argv[i]));
    LocalFree(argv);
    return out;
}

std::vector<std::string> splitNul(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    for (size_t z; (z = s.find('\0', i)) != std::string::npos; i = z + 1) out.push_back(s.substr(i, z - i));
    return out;
}

}  // namespace

class Quoting : public testing::TestWithParam<QuotingCase> {};

TEST_P(Quoting, CommandLineRoundTripsThroughCommandLineToArgvW) {
    const auto& args = GetParam().args;
    EXPECT_EQ(argvOf(commandLine("prog", args)), args) << commandLine("prog", args);
}

TEST_P(Quoting, ChildReceivesEachArgumentUnchanged) {
    const auto& args = GetParam().args;
    std::vector<std::string> all = {"args"};
    all.insert(all.end(), args.begin(), args.end());
    process::RunResult ran = process::run(kChild, all);
    ASSERT_FALSE(ran.error) << ran.error->message();
    EXPECT_EQ(splitNul(ran.output), args);
}

INSTANTIATE_TEST_SUITE_P(Cases, Quoting, testing::ValuesIn(quotingCases), RowName());

TEST(Run, FullPathWithSpacesReachesTheChildQuotedAsGiven) {
    ScratchDir dir("run");
    std::string exe = dir / "Program Files\\child.exe";
    copyFile(kChild, exe);
    process::RunResult ran = process::run(exe, {"cmdline"});
    ASSERT_FALSE(ran.error) << ran.error->message();
    EXPECT_EQ(ran.output, "\"" + exe + "\" cmdline");
}

TEST(Run, BothStreamsArriveInOneBufferAsWritten) {
    process::RunResult ran = process::run(kChild, {"interleave"});
    ASSERT_FALSE(ran.error) << ran.error->message();
    EXPECT_EQ(ran.output, "out1\nerr1\nout2\nerr2\nout3\nerr3\n");
}

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    std::string error;
    std::string output;
};

const ExitCase exitCases[] = {
    {"exit 2", {"exit", "2"}, "exit status 2", "bye"},
    {"restart required", {"exit", "3010"}, "exit status 3010", "bye"},
    {"large code in hex", {"exit", "65536"}, "exit status 0x10000", "bye"},
    {"access violation", {"crash"}, "exit status 0xc0000005", ""},
};

class NonZeroExit : public testing::TestWithParam<ExitCase> {};

TEST_P(NonZeroExit, BecomesAnExitStatusText) {
    const ExitCase& c = GetParam();
    process::RunResult ran = process::run(kChild, c.args);
    ASSERT_TRUE(ran.error) << c.name;
    EXPECT_EQ(ran.error->message(), c.error) << c.name;
    EXPECT_EQ(ran.output, c.output) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, NonZeroExit, testing::ValuesIn(exitCases), RowName());

TEST(Run, StandardInputIsEmpty) {
    process::RunResult ran = process::run(kChild, {"stdin"});
    ASSERT_FALSE(ran.error) << ran.error->message();
    EXPECT_EQ(ran.output, "0");
}

TEST(Run, ChildInheritsNoHandleButItsStandardOnes) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE event = CreateEventW(&sa, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    process::RunResult ran = process::run(kChild, {"handle", std::to_string(reinterpret_cast<uintptr_t>(event))});
    CloseHandle(event);
    ASSERT_FALSE(ran.error) << ran.error->message();
    EXPECT_EQ(ran.output, "closed");
}

TEST(Run, ChildGetsTheOwnEnvironmentWithSystemRootAdded) {
    wchar_t windir[MAX_PATH + 1];
    std::string want = sys::narrow(std::wstring(windir, GetSystemWindowsDirectoryW(windir, MAX_PATH + 1)));
    EnvVar unset("SYSTEMROOT", std::nullopt);
    EnvVar own("ZELQ_TEST_VALUE", "a value = with \"quotes\"");
    process::RunResult ran = process::run(kChild, {"env", "SYSTEMROOT"});
    ASSERT_FALSE(ran.error) << ran.error->message();
    EXPECT_EQ(ran.output, want);
    ran = process::run(kChild, {"env", "ZELQ_TEST_VALUE"});
    EXPECT_EQ(ran.output, "a value = with \"quotes\"");
}

TEST(Run, MissingProgramGivesForkExecWithTheSystemMessage) {
    ScratchDir dir("run");
    for (std::string path : {dir / "no-such.exe", dir / "no such folder\\prog.exe"}) {
        process::RunResult ran = process::run(path, {"x"});
        ASSERT_TRUE(ran.error) << path;
        ASSERT_NE(ran.error->code(), 0u);
        EXPECT_EQ(ran.error->message(), "fork/exec " + path + ": " + sys::systemMessage(ran.error->code()));
        EXPECT_EQ(ran.output, "");
    }
}

// Replaces each "{key}" in text with its value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values)
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// Folders for a program started by its bare name "zt": {empty}, {folder} (with
// folders named zt.exe and zt.com), {both} (zt.com and zt.exe) and {exe} (only
// zt.exe); {all} is all four in that order with an empty entry.
struct BareNameFolders {
    ScratchDir dir{"path"};
    std::string empty = dir / "empty", folderNamedExe = dir / "folder", both = dir / "both", exeOnly = dir / "exe";
    BareNameFolders() {
        std::filesystem::create_directories(fsPath(empty));
        std::filesystem::create_directories(fsPath(folderNamedExe + "\\zt.exe"));
        std::filesystem::create_directories(fsPath(folderNamedExe + "\\zt.com"));
        copyFile(kChild, both + "\\zt.com");
        copyFile(kChild, both + "\\zt.exe");
        copyFile(kChild, exeOnly + "\\zt.exe");
    }
    std::string operator()(const std::string& text) const {
        return fill(text, {{"{all}", "{empty};;{folder};{both};{exe}"},
                           {"{empty}", empty},
                           {"{folder}", folderNamedExe},
                           {"{both}", both},
                           {"{exe}", exeOnly}});
    }
};

struct BareNameCase {
    const char* name;
    std::string path;
    std::optional<std::string> pathext;
    std::string want;
};

const BareNameCase bareNameCases[] = {
    {"first extension wins in the first folder that matches", "{all}", ".COM;.EXE", "{both}\\zt.com"},
    {"extension order follows PATHEXT", "{all}", ".EXE;.COM", "{both}\\zt.exe"},
    {"extensions without a dot, in any case", "{all}", ";EXE;;", "{both}\\zt.exe"},
    {"empty PATHEXT uses the usual list", "{all}", "", "{both}\\zt.com"},
    {"unset PATHEXT uses the usual list", "{all}", std::nullopt, "{both}\\zt.com"},
    {"folder order follows PATH", "{exe};{both}", ".COM;.EXE", "{exe}\\zt.exe"},
    {"quoted PATH entry", "\"{exe}\"", ".EXE", "{exe}\\zt.exe"},
};

class BareName : public testing::TestWithParam<BareNameCase> {};

TEST_P(BareName, IsFoundThroughPathAndPathext) {
    const BareNameCase& c = GetParam();
    BareNameFolders folders;
    EnvVar path("PATH", folders(c.path)), pathext("PATHEXT", c.pathext);
    process::RunResult ran = process::run("zt", {"whoami"});
    ASSERT_FALSE(ran.error) << c.name << ": " << ran.error->message();
    EXPECT_TRUE(equalsNoCase(ran.output, folders(c.want))) << c.name << ": ran " << ran.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, BareName, testing::ValuesIn(bareNameCases), RowName());

TEST(Run, BareNameFoundOnlyAsFoldersIsNotFound) {
    BareNameFolders folders;
    EnvVar path("PATH", folders("{empty};{folder}"));
    process::RunResult ran = process::run("zt", {"whoami"});
    ASSERT_TRUE(ran.error);
    EXPECT_EQ(ran.error->message(), "exec: \"zt\": executable file not found in %PATH%");
    EXPECT_EQ(ran.output, "");
}

// A planted msiexec in the current folder ({here}) and in another folder
// ({elsewhere}); {nothing} is a folder that does not exist, {system} the PATH
// the test started with.
struct MsiexecCase {
    const char* name;
    std::string path;
    bool noDefault;
    bool refused;  // else: not found
};

const MsiexecCase msiexecCases[] = {
    {"only in the current folder", "{nothing}", false, true},
    {"also in a PATH folder", "{elsewhere};{system}", false, true},
    {"through a relative PATH entry", ".", false, true},
    {"relative PATH entry with the current folder not searched", ".", true, true},
    {"current folder not searched", "{nothing}", true, false},
};

class MsiexecInTheCurrentFolder : public testing::TestWithParam<MsiexecCase> {};

TEST_P(MsiexecInTheCurrentFolder, NeverRuns) {
    const MsiexecCase& c = GetParam();
    ScratchDir dir("dot");
    std::string log = dir / "calls.log";
    std::string here = dir / "cwd", elsewhere = dir / "elsewhere";
    copyFile(kFakeAwg, here + "\\msiexec.exe");
    copyFile(kFakeAwg, elsewhere + "\\msiexec.exe");
    EnvVar logVar("ZELQ_FAKE_AWG_LOG", log);
    CurrentDir cwd(here);
    std::string system = sys::getEnv("PATH").value_or("");
    const std::string refused = "exec: \"msiexec\": cannot run executable found relative to current directory";
    const std::string notFound = "exec: \"msiexec\": executable file not found in %PATH%";
    EnvVar path("PATH", fill(c.path, {{"{nothing}", dir / "nothing-here"}, {"{elsewhere}", elsewhere}, {"{system}", system}}));
    EnvVar noDefault("NoDefaultCurrentDirectoryInExePath", c.noDefault ? std::optional<std::string>("1") : std::nullopt);
    process::RunResult ran = process::run("msiexec", {"/i", "x.msi", "/qn"});
    ASSERT_TRUE(ran.error) << c.name;
    EXPECT_EQ(ran.error->message(), c.refused ? refused : notFound) << c.name;
    EXPECT_EQ(ran.output, "") << c.name;
    EXPECT_FALSE(fileExists(log)) << "a planted msiexec ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, MsiexecInTheCurrentFolder, testing::ValuesIn(msiexecCases), RowName());

TEST(Run, CurrentFolderMatchThatIsThePathMatchRuns) {
    ScratchDir dir("same");
    std::string log = dir / "calls.log";
    copyFile(kFakeAwg, dir / "tool.exe");
    EnvVar logVar("ZELQ_FAKE_AWG_LOG", log);
    EnvVar path("PATH", dir.path());
    CurrentDir cwd(dir.path());
    process::RunResult ran = process::run("tool", {"hello"});
    ASSERT_FALSE(ran.error) << ran.error->message();
    auto calls = readCalls(log);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].commandLine, "tool hello");
}

TEST(StartDetached, StartsTheProgramAloneOnItsCommandLineAndDoesNotWait) {
    ScratchDir dir("detached");
    std::string exe = dir / "new build\\zelq.exe", log = dir / "calls.log";
    copyFile(kFakeAwg, exe);
    EnvVar logVar("ZELQ_FAKE_AWG_LOG", log);
    // The child records its call only as it ends, well after startDetached returns.
    EnvVar sleep("ZELQ_FAKE_AWG_SLEEP_MS", "3000");
    ASSERT_TRUE(process::startDetached(exe).has_value());
    EXPECT_FALSE(fileExists(log)) << "waited for the child";
    ASSERT_TRUE(waitFor([&] { return !readCalls(log).empty(); }, std::chrono::seconds(20)));
    auto calls = readCalls(log);
    EXPECT_EQ(calls[0].commandLine, "\"" + exe + "\"");
    EXPECT_TRUE(calls[0].args.empty());
}

TEST(StartDetached, MissingProgramGivesForkExec) {
    ScratchDir dir("detached");
    std::string exe = dir / "gone.exe";
    Result<void> r = process::startDetached(exe);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "fork/exec " + exe + ": " + sys::systemMessage(r.error().code()));
}
