// The file adapter against the real file system.
#include <gtest/gtest.h>

#include "platform/win32/files.h"
#include "platform/win32/handle.h"
#include "tests/support/case_name.h"
#include "tests/support/win.h"

using namespace zelq;
using namespace zelq::test;

// "{dir}" stands for a scratch folder.
struct TempDirCase {
    const char* name;
    std::string tmp;
    std::string want;
};

const TempDirCase tempDirCases[] = {
    {"folder", "{dir}", "{dir}"},
    {"folder with trailing backslash", "{dir}\\", "{dir}"},
    {"drive root", "C:\\", "C:\\"},
};

class TempDir : public testing::TestWithParam<TempDirCase> {};

TEST_P(TempDir, DropsTheTrailingBackslashButKeepsADriveRoot) {
    const TempDirCase& c = GetParam();
    ScratchDir dir("tmp");
    auto expand = [&](std::string text) {
        if (text.starts_with("{dir}")) text.replace(0, 5, dir.path());
        return text;
    };
    EnvVar tmp("TMP", expand(c.tmp)), temp("TEMP", expand(c.tmp));
    EXPECT_EQ(files::tempDir(), expand(c.want)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, TempDir, testing::ValuesIn(tempDirCases), RowName());

TEST(WriteFile, CreatesOrEmptiesAndWritesEveryByte) {
    ScratchDir dir("files");
    std::string path = dir / "f.bin";
    std::string bytes("\0\r\n\xff tail", 9);
    ASSERT_TRUE(files::writeFile(path, std::string(100000, 'x')).has_value());
    ASSERT_TRUE(files::writeFile(path, bytes).has_value());
    EXPECT_EQ(readFile(path), bytes);
    ASSERT_TRUE(files::writeFile(path, "").has_value());
    EXPECT_EQ(readFile(path), "");
}

TEST(WriteFile, FailureToOpenNamesThePathAndTheSystemMessage) {
    ScratchDir dir("files");
    std::string path = dir / "missing\\f.bin";
    Result<void> r = files::writeFile(path, "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "open " + path + ": " + sys::systemMessage(r.error().code()));
    EXPECT_EQ(r.error().code(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST(WriteFile, AFileWithOtherNamesIsRefusedAndLeftAlone) {
    // Another name of a file elsewhere (a hard link the user made) would have
    // us write into that file.
    ScratchDir dir("files");
    std::string victim = dir / "victim", path = dir / "f.bin";
    writeFile(victim, "someone else's");
    ASSERT_TRUE(CreateHardLinkW(sys::widen(path).c_str(), sys::widen(victim).c_str(), nullptr));
    const std::string want = "open " + path + ": refused, the file has other names (hard links)";
    Result<void> plain = files::writeFile(path, "x");
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().message(), want);
    Result<files::Held> held = files::writeHeld(path, "x");
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().message(), want);
    EXPECT_EQ(readFile(victim), "someone else's");
}

TEST(WriteHeld, OthersMayReadButNotChangeTheFileUntilTheHolderGoes) {
    ScratchDir dir("files");
    std::string path = dir / "f.conf";
    std::wstring w = sys::widen(path);
    auto opens = [&](DWORD access, DWORD share) {
        HANDLE h = CreateFileW(w.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return h != INVALID_HANDLE_VALUE;
    };
    constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    {
        Result<files::Held> held = files::writeHeld(path, "text");
        ASSERT_TRUE(held.has_value()) << held.error().message();
        EXPECT_EQ(readFile(path), "text");
        EXPECT_TRUE(opens(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
        EXPECT_FALSE(opens(GENERIC_WRITE, kAll));
        EXPECT_FALSE(opens(DELETE, kAll));
        EXPECT_FALSE(MoveFileExW(w.c_str(), (w + L".x").c_str(), 0));
    }
    EXPECT_TRUE(opens(GENERIC_WRITE | DELETE, kAll));
}

TEST(MakeDirs, CreatesMissingParentsAndAcceptsAnExistingFolder) {
    ScratchDir dir("dirs");
    std::string deep = dir / "a\\b\\c";
    ASSERT_TRUE(files::makeDirs(deep).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(fsPath(deep)));
    EXPECT_TRUE(files::makeDirs(deep).has_value());
    EXPECT_TRUE(files::makeDirs(deep + "\\").has_value());
}

TEST(MakeDirs, AFileInTheWayGivesMkdirError) {
    ScratchDir dir("dirs");
    writeFile(dir / "file", "x");
    std::string path = dir / "file\\sub";
    Result<void> r = files::makeDirs(path);
    ASSERT_FALSE(r.has_value());
    // The first folder that cannot be made is named: here the file itself.
    std::string blocked = dir / "file";
    EXPECT_EQ(r.error().message(), "mkdir " + blocked + ": " + sys::systemMessage(r.error().code()));
}

TEST(RenameReplace, ReplacesTheTargetOrNamesBothPathsOnFailure) {
    ScratchDir dir("rename");
    std::string a = dir / "a", b = dir / "b";
    writeFile(a, "new");
    writeFile(b, "old");
    ASSERT_TRUE(files::renameReplace(a, b).has_value());
    EXPECT_EQ(readFile(b), "new");
    EXPECT_FALSE(fileExists(a));
    Result<void> r = files::renameReplace(a, b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "rename " + a + " " + b + ": " + sys::systemMessage(r.error().code()));
}

TEST(RemoveFile, RemovesAReadOnlyFileAndIgnoresAMissingOne) {
    ScratchDir dir("remove");
    std::string path = dir / "ro";
    writeFile(path, "x");
    SetFileAttributesW(sys::widen(path).c_str(), FILE_ATTRIBUTE_READONLY);
    files::removeFile(path);
    EXPECT_FALSE(fileExists(path));
    files::removeFile(path);
}

TEST(Exists, FilesAndFoldersCountMissingDoesNot) {
    ScratchDir dir("exists");
    writeFile(dir / "f", "x");
    EXPECT_TRUE(files::exists(dir / "f"));
    EXPECT_TRUE(files::exists(dir.path()));
    EXPECT_FALSE(files::exists(dir / "nothing"));
    EXPECT_FALSE(files::exists(dir / "nothing\\deeper"));
    EXPECT_FALSE(files::exists("bad\"name"));
}

TEST(ProgramPath, NamesTheRunningProgram) {
    Result<std::string> p = files::programPath();
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->ends_with("win.files.exe")) << *p;
}

// Whether a volume is remote is decided as plain logic (tests/unit/volume_test.cpp);
// here, that the facts read from a real handle on a local drive pass, and
// that a handle on no drive at all does not.
TEST(RefuseRemoteVolume, AcceptsAFileAndAFolderOnALocalDrive) {
    ScratchDir dir("volume");
    std::string path = dir / "f";
    writeFile(path, "x");
    for (const std::string& p : {path, dir.path()}) {
        sys::Handle h(CreateFileW(sys::widen(p).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(h) << p;
        Result<void> r = files::refuseRemoteVolume(h.get(), p);
        EXPECT_TRUE(r.has_value()) << r.error().message();
    }
}

TEST(RefuseRemoteVolume, RefusesAHandleThatIsNoFileOnADrive) {
    std::wstring name = L"\\\\.\\pipe\\zelq-volume-test-" + std::to_wstring(GetCurrentProcessId());
    sys::Handle pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
    ASSERT_TRUE(pipe);
    Result<void> r = files::refuseRemoteVolume(pipe.get(), sys::narrow(name), "mkdir");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("mkdir " + sys::narrow(name) + ": ")) << r.error().message();
}
