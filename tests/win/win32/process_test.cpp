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

// Nothing is searched for: a name that is not an absolute path is refused,
// even with a program of that name in the current folder and in PATH.
struct NotAbsoluteCase {
    const char* name;
    const char* program;
};

const NotAbsoluteCase notAbsoluteCases[] = {
    {"a bare name", "msiexec"},
    {"a bare name with its extension", "msiexec.exe"},
    {"relative to the current folder", ".\\msiexec.exe"},
    {"relative to the current folder of a drive", "C:msiexec.exe"},
    {"rooted on the current drive", "\\msiexec.exe"},
};

class NotAbsolute : public testing::TestWithParam<NotAbsoluteCase> {};

TEST_P(NotAbsolute, IsRefusedAndNothingRuns) {
    const NotAbsoluteCase& c = GetParam();
    ScratchDir dir("relative");
    std::string log = dir / "calls.log";
    copyFile(kFakeAwg, dir / "msiexec.exe");
    EnvVar logVar("ZELQ_FAKE_AWG_LOG", log);
    EnvVar path("PATH", dir.path());
    CurrentDir cwd(dir.path());
    process::RunResult ran = process::run(c.program, {"/i", "x.msi", "/qn"});
    ASSERT_TRUE(ran.error) << c.name;
    EXPECT_EQ(ran.error->message(), "exec: \"" + std::string(c.program) + "\": refused, not an absolute path") << c.name;
    EXPECT_EQ(ran.output, "") << c.name;
    EXPECT_FALSE(fileExists(log)) << c.name << ": a planted msiexec ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, NotAbsolute, testing::ValuesIn(notAbsoluteCases), RowName());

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
