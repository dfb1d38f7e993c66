#include "platform/win32/download.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <span>
#include <string>

#include "platform/win32/sys.h"
#include "tests/support/case_name.h"
#include "tests/support/win.h"

namespace {

using zelq::sys::widen;

struct Folder {
    std::string path;
    Folder() {
        wchar_t tmp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, tmp);
        path = zelq::sys::narrow(tmp) + "zelq-download-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(widen(path).c_str(), nullptr);
    }
    ~Folder() {
        for (const char* name : {"a.new", "a.exe", "b", "a.new.moved", "a.exe.moved"}) DeleteFileW(widen(path + "\\" + name).c_str());
        RemoveDirectoryW(widen(path).c_str());
    }
    std::string at(const char* name) const { return path + "\\" + name; }
};

std::string contents(const std::string& path) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string s(1 << 16, '\0');
    DWORD n = 0;
    ReadFile(h, s.data(), DWORD(s.size()), &n, nullptr);
    CloseHandle(h);
    return s.substr(0, n);
}

std::string contentsOf(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    std::string s;
    char buf[65536];
    DWORD n = 0;
    while (h != INVALID_HANDLE_VALUE && ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return s;
}

bool exists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(Download, HeldFileCanBeReadButNotWrittenRenamedOrDeletedByOthers) {
    Folder dir;
    auto file = zelq::download::create(dir.at("a.new"));
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(zelq::download::write(*file, std::string_view("payload")));

    HANDLE reader = CreateFileW(widen(dir.at("a.new")).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    HANDLE writer = CreateFileW(widen(dir.at("a.new")).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(widen(dir.at("a.new")).c_str()));
    EXPECT_FALSE(MoveFileExW(widen(dir.at("a.new")).c_str(), widen(dir.at("b")).c_str(), 0));
    EXPECT_EQ(contents(dir.at("a.new")), "payload");
}

bool lockedAgainstChange(const std::string& path) {
    HANDLE writer = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    bool deleted = DeleteFileW(widen(path).c_str());
    bool renamed = MoveFileExW(widen(path).c_str(), widen(path + ".moved").c_str(), 0);
    return writer == INVALID_HANDLE_VALUE && !deleted && !renamed;
}

TEST(Download, SealedFileMovedIntoPlaceStaysHeldYetCanBeStarted) {
    Folder dir;
    {
        auto old = zelq::download::create(dir.at("a.exe"));
        ASSERT_TRUE(old && zelq::download::write(*old, std::string_view("old")));
    }
    // A real program: this test's own file.
    wchar_t self[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    std::string program = contentsOf(std::wstring(self, n));
    ASSERT_GT(program.size(), 1000u);

    auto file = zelq::download::create(dir.at("a.new"));
    ASSERT_TRUE(file && zelq::download::write(*file, std::string_view(program)));
    ASSERT_TRUE(zelq::download::seal(*file));
    EXPECT_TRUE(lockedAgainstChange(dir.at("a.new")));
    auto moved = zelq::download::moveTo(*file, dir.at("a.exe"));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_FALSE(exists(dir.at("a.new")));
    EXPECT_EQ(contents(dir.at("a.exe")).size(), std::min<size_t>(program.size(), 1 << 16));

    // Held until the start is done: nobody can swap it, and Windows still starts it.
    EXPECT_TRUE(lockedAgainstChange(dir.at("a.exe")));
    std::wstring exe = widen(dir.at("a.exe")), cmd = L"a.exe --gtest_list_tests";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi))
        << GetLastError();
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    file->reset();
    EXPECT_TRUE(DeleteFileW(exe.c_str())) << "still held after its owner went";
}

TEST(Download, FailedMoveNamesBothPathsAndKeepsTheFile) {
    Folder dir;
    CreateDirectoryW(widen(dir.at("b")).c_str(), nullptr);  // a folder cannot be replaced by a file
    auto file = zelq::download::create(dir.at("a.new"));
    ASSERT_TRUE(file);
    auto moved = zelq::download::moveTo(*file, dir.at("b"));
    ASSERT_FALSE(moved);
    std::string start = "rename " + dir.at("a.new") + " " + dir.at("b") + ": ";
    EXPECT_EQ(moved.error().message(), start + zelq::sys::systemMessage(moved.error().code()));
    file->reset();
    EXPECT_TRUE(exists(dir.at("a.new")));
    RemoveDirectoryW(widen(dir.at("b")).c_str());
}

TEST(Download, DiscardDeletesTheFile) {
    Folder dir;
    auto file = zelq::download::create(dir.at("a.new"));
    ASSERT_TRUE(file && zelq::download::write(*file, std::string_view("rejected")));
    zelq::download::discard(*file);
    EXPECT_FALSE(exists(dir.at("a.new")));
}

TEST(Download, CreateEmptiesAnEarlierFile) {
    Folder dir;
    {
        auto first = zelq::download::create(dir.at("a.new"));
        ASSERT_TRUE(first && zelq::download::write(*first, std::string_view("a longer earlier partial file")));
    }
    auto again = zelq::download::create(dir.at("a.new"));
    ASSERT_TRUE(again && zelq::download::write(*again, std::string_view("short")));
    again->reset();
    EXPECT_EQ(contents(dir.at("a.new")), "short");
}

TEST(Download, CreateInAMissingFolderGivesTheOpenError) {
    Folder dir;
    std::string path = dir.at("missing\\a.new");
    auto file = zelq::download::create(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), "open " + path + ": " + zelq::sys::systemMessage(ERROR_PATH_NOT_FOUND));
}

}  // namespace

// A link planted at the download's name (beside a program started from a
// folder the user can write) must not pass the elevated write on to what it
// points at, whether that exists or not.
struct PlantedAtNewCase {
    const char* name;
    bool targetExists;
};

const PlantedAtNewCase plantedAtNewCases[] = {
    {"link to an existing file", true},
    {"link to nothing yet", false},
};

class LinkPlantedAtTheDownload : public testing::TestWithParam<PlantedAtNewCase> {};

TEST_P(LinkPlantedAtTheDownload, ReceivesNothing) {
    const PlantedAtNewCase& c = GetParam();
    zelq::test::ScratchDir dir("planted-new");
    std::string victim = dir / "victim.dll";
    // Wine plants a link only to something there: a dangling one loses its target after.
    zelq::test::writeFile(victim, "someone else's");
    std::string target = dir / "zelq.exe.new";
    zelq::test::PlantedLink link(target, victim);
    ASSERT_TRUE(link) << c.name;
    if (!c.targetExists) DeleteFileW(widen(victim).c_str());
    // Windows opens the link as itself and deletes it before making the
    // file; a system that follows links when opening (Wine) finds the name
    // taken by something that is not this folder's own file, and refuses.
    auto file = zelq::download::create(target);
    if (file) {
        const char bytes[] = "the download";
        ASSERT_TRUE(zelq::download::write(*file, std::span<const char>(bytes, sizeof bytes - 1)).has_value());
        ASSERT_TRUE(zelq::download::seal(*file).has_value());
        EXPECT_EQ(contents(target), "the download") << c.name;
        zelq::download::discard(*file);
    } else {
        EXPECT_TRUE(file.error().message().starts_with("open " + target + ": ")) << file.error().message();
    }
    EXPECT_EQ(contents(victim), c.targetExists ? "someone else's" : "<missing>") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkPlantedAtTheDownload, testing::ValuesIn(plantedAtNewCases), RowName());
