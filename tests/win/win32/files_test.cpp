// The file adapter against the real file system.
#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/folders.h"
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

namespace {

// The access list of an open file or folder: whether it is protected from
// inheritance, and its entries as (SID text, mask, flags).
struct AccessList {
    bool protectedList = false;
    std::vector<std::tuple<std::string, DWORD, BYTE>> entries;
};

AccessList accessList(void* handle) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    AccessList out;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) != 0)
        return out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    out.protectedList = control & SE_DACL_PROTECTED;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            out.entries.emplace_back("(not an allow entry)", 0, 0);
            continue;
        }
        LPWSTR text = nullptr;
        ConvertSidToStringSidW(&ace->SidStart, &text);
        out.entries.emplace_back(text ? sys::narrow(text) : "?", ace->Mask, ace->Header.AceFlags);
        LocalFree(text);
    }
    LocalFree(sd);
    std::sort(out.entries.begin(), out.entries.end());
    return out;
}

constexpr const char* kSystem = "S-1-5-18";

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

constexpr const char* kAdministrators = "S-1-5-32-544";

}  // namespace

TEST(MakePrivateFolder, OnlySystemAndTheAdministratorsHaveAccessToItAndToWhatIsMadeInside) {
    ScratchDir dir("private");
    auto parent = files::openFolder(dir.path());
    ASSERT_TRUE(parent.has_value()) << parent.error().message();
    auto made = files::makePrivateFolder(*parent, "p");
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(made->path, dir / "p");
    sys::Handle reader(CreateFileW(sys::widen(made->path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(reader);
    AccessList folder = accessList(reader.get());
    auto held = files::writeNewAndHold(*made, "package.msi", "bytes");
    ASSERT_TRUE(held.has_value()) << held.error().message();
    // Given its own list, not left to inheritance.
    AccessList file = accessList(held->get());
    using Entry = std::tuple<std::string, DWORD, BYTE>;
    constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!underWine()) {
        EXPECT_TRUE(folder.protectedList) << "the folder takes entries from its parent";
        EXPECT_EQ(folder.entries, (std::vector<Entry>{{kAdministrators, FILE_ALL_ACCESS, kInherit},
                                                      {kSystem, FILE_ALL_ACCESS, kInherit}}));
        EXPECT_TRUE(file.protectedList);
        EXPECT_EQ(file.entries, (std::vector<Entry>{{kAdministrators, FILE_ALL_ACCESS, 0}, {kSystem, FILE_ALL_ACCESS, 0}}));
    } else {
        // Wine keeps an access list as Unix modes: it reads back the owner (us)
        // in place of the Administrators, and drops the protection flag. What
        // it can show: nobody else (Everyone, Users) is let in.
        for (const AccessList* list : {&folder, &file}) {
            ASSERT_FALSE(list->entries.empty());
            for (const auto& [sid, mask, flags] : list->entries)
                EXPECT_TRUE(sid == kSystem || sid == kAdministrators || sid == ownSid()) << sid;
        }
    }
    EXPECT_EQ(readFile(dir / "p\\package.msi"), "bytes");
}

// Anything already under the name (users may make folders where ours goes)
// is never taken for ours, and nothing is made through it.
struct TakenCase {
    const char* name;
    const char* what;  // "folder", "file", "link", "dangling link"
};

const TakenCase takenCases[] = {
    {"a folder", "folder"},
    {"a file", "file"},
    {"a link to a folder", "link"},
    {"a link to nothing yet", "dangling link"},
};

class PrivateFolderNameTaken : public testing::TestWithParam<TakenCase> {};

TEST_P(PrivateFolderNameTaken, FailsAndLeavesItAlone) {
    const TakenCase& c = GetParam();
    ScratchDir dir("taken");
    std::string taken = dir / "p", target = dir / "target";
    std::string what = c.what;
    std::optional<PlantedLink> link;
    if (what == "folder") std::filesystem::create_directories(fsPath(taken));
    if (what == "file") writeFile(taken, "user's");
    // Wine plants a link only to something there: a dangling one loses its target after.
    if (what == "link") std::filesystem::create_directories(fsPath(target));
    if (what == "dangling link") writeFile(target, "");
    if (what.ends_with("link")) {
        link.emplace(taken, target);
        ASSERT_TRUE(*link) << c.name;
    }
    if (what == "dangling link") std::filesystem::remove(fsPath(target));
    auto parent = files::openFolder(dir.path());
    ASSERT_TRUE(parent.has_value()) << parent.error().message();
    auto made = files::makePrivateFolder(*parent, "p");
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_EQ(made.error().message(), "mkdir " + taken + ": " + sys::systemMessage(made.error().code())) << c.name;
    EXPECT_EQ(made.error().code(), DWORD(ERROR_ALREADY_EXISTS)) << c.name;
    if (what == "file") EXPECT_EQ(readFile(taken), "user's");
    if (what == "link") EXPECT_TRUE(std::filesystem::is_empty(fsPath(target)));
    if (what == "dangling link") EXPECT_FALSE(fileExists(target)) << "made through the link";
}

INSTANTIATE_TEST_SUITE_P(Cases, PrivateFolderNameTaken, testing::ValuesIn(takenCases), RowName());

TEST(WriteNewAndHold, AFolderMovedAfterItsCheckStillGetsTheFileAndALinkInItsPlaceGetsNothing) {
    // The checked folder is held: moved away, with a link planted where it
    // was, the create still lands in it, and the file is refused because it
    // no longer lies where its path leads.
    ScratchDir dir("moved");
    std::string victim = dir / "victim";
    std::filesystem::create_directories(fsPath(victim));
    auto root = files::openFolder(dir.path());
    ASSERT_TRUE(root.has_value()) << root.error().message();
    auto conf = files::makeDirsIn(*root, {"conf"});
    ASSERT_TRUE(conf.has_value()) << conf.error().message();
    ASSERT_TRUE(MoveFileExW(sys::widen(dir / "conf").c_str(), sys::widen(dir / "moved").c_str(), 0));
    PlantedLink link(dir / "conf", victim);
    ASSERT_TRUE(link);

    Result<files::Held> held = files::writeNewAndHold(*conf, "zelq.conf", "text");
    ASSERT_FALSE(held.has_value());
    EXPECT_TRUE(held.error().message().starts_with("open " + dir / "conf\\zelq.conf" + ": ")) << held.error().message();
    EXPECT_TRUE(std::filesystem::is_empty(fsPath(victim))) << "the link's target received the file";
    // The file was made in the held folder where it went, and then refused
    // since it no longer lies where its path leads (Windows says where it
    // lies; Wine cannot name a file in a moved folder and says so).
    EXPECT_TRUE(fileExists(dir / "moved\\zelq.conf")) << "the file did not land in the held folder";
}

struct ReadAsCase {
    const char* name;
    const char* handed;  // the path handed on, below the scratch folder
    const char* readAs;  // how Windows reads it, below the scratch folder; "" when it is accepted
};

// The held file is sub\\conf\\zelq.conf. (Windows also keeps a trailing dot
// in a folder made by its native name, "conf." beside "conf", which Win32
// reads as "conf"; Wine drops it at the create, so that case is refused
// there before this check.)
const ReadAsCase readAsCases[] = {
    {"the path of the file", "sub\\conf\\zelq.conf", ""},
    {"another case", "SUB\\Conf\\ZELQ.CONF", ""},
    {"a dot Win32 drops, reaching the file all the same", "sub\\conf.\\zelq.conf", ""},
    {"another folder", "sub\\other\\zelq.conf", "sub\\other\\zelq.conf"},
    {"a device name", "sub\\conf\\CON", "\\\\.\\CON"},
};

class CheckReadAs : public testing::TestWithParam<ReadAsCase> {};

TEST_P(CheckReadAs, RefusesAPathWindowsReadsAsAnotherFile) {
    const ReadAsCase& c = GetParam();
    ScratchDir dir("readas");
    auto root = files::openFolder(dir.path());
    ASSERT_TRUE(root.has_value()) << root.error().message();
    auto made = files::makeDirsIn(*root, {"sub", "conf"});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    std::filesystem::create_directories(fsPath(dir / "sub\\other"));
    auto held = files::replaceHeldIn(*made, "zelq.conf", "text", "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    ASSERT_TRUE(held.has_value()) << held.error().message();
    std::string path = dir / c.handed;
    Result<void> read = files::checkReadAs(*root, held->get(), path);
    if (!*c.readAs) {
        EXPECT_TRUE(read.has_value()) << c.name << ": " << read.error().message();
        return;
    }
    ASSERT_FALSE(read.has_value()) << c.name;
    std::string as = std::string(c.readAs).starts_with("\\\\") ? c.readAs : dir / c.readAs;
    EXPECT_EQ(read.error().message(), "open " + path + ": refused, Windows reads it as " + as) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckReadAs, testing::ValuesIn(readAsCases), RowName());

TEST(ReplaceHeldIn, ANewFileTakesTheNameAndIsHeldForReadersThatShareWriting) {
    ScratchDir dir("replace");
    auto root = files::openFolder(dir.path());
    ASSERT_TRUE(root.has_value()) << root.error().message();
    std::string path = dir / "zelq.conf";
    writeFile(path, "old");
    auto held = files::replaceHeldIn(*root, "zelq.conf", "new", "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    ASSERT_TRUE(held.has_value()) << held.error().message();
    // Readers as the client: reading, sharing read and write.
    HANDLE r = CreateFileW(sys::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(r, INVALID_HANDLE_VALUE) << "the client could not read the held file";
    if (r != INVALID_HANDLE_VALUE) CloseHandle(r);
    HANDLE w = CreateFileW(sys::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE) << "another process could write the held file";
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
    EXPECT_EQ(readFile(path), "new");
    // A folder by the name is not replaced.
    std::filesystem::create_directories(fsPath(dir / "taken"));
    auto refused = files::replaceHeldIn(*root, "taken", "x", "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with("open " + dir / "taken: ")) << refused.error().message();
    EXPECT_TRUE(std::filesystem::is_directory(fsPath(dir / "taken")));
    size_t names = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fsPath(dir.path()))) ++names;
    EXPECT_EQ(names, 2u) << "a new file's first name stayed behind";
}

TEST(MakeDirsIn, LinksAboveTheHeldFolderAreFollowedLinksBelowItRefused) {
    // C:\Users moved to another disk by a junction: the profile folder is
    // reached through a link only an administrator could make.
    ScratchDir dir("profile");
    std::string disk = dir / "disk2\\Users";
    std::filesystem::create_directories(fsPath(disk + "\\u"));
    PlantedLink users(dir / "Users", disk);
    ASSERT_TRUE(users);
    std::string profile = dir / "Users\\u";
    auto root = files::openFolder(profile);
    ASSERT_TRUE(root.has_value()) << root.error().message();

    auto conf = files::makeDirsIn(*root, {"AppData", "Local", "ZELQ"});
    ASSERT_TRUE(conf.has_value()) << conf.error().message();
    EXPECT_EQ(conf->path, profile + "\\AppData\\Local\\ZELQ");
    {
        auto held = files::writeNewAndHold(*conf, "zelq.conf", "text");
        ASSERT_TRUE(held.has_value()) << held.error().message();
    }
    EXPECT_EQ(readFile(disk + "\\u\\AppData\\Local\\ZELQ\\zelq.conf"), "text");
    EXPECT_EQ(readFile(profile + "\\AppData\\Local\\ZELQ\\zelq.conf"), "text");

    // Below the profile folder, a link is the user's and is refused.
    std::string elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(fsPath(elsewhere));
    PlantedLink below(disk + "\\u\\AppData\\Local\\ZELQ2", elsewhere);
    ASSERT_TRUE(below);
    auto refused = files::makeDirsIn(*root, {"AppData", "Local", "ZELQ2", "sub"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with("mkdir " + profile + "\\AppData\\Local\\ZELQ2: refused, "))
        << refused.error().message();
    EXPECT_TRUE(std::filesystem::is_empty(fsPath(elsewhere)));
}

namespace {

// A profile list of the test's own under HKLM, removed at the end.
struct TestProfileList {
    std::wstring key = L"Software\\ZELQ tests " + std::to_wstring(GetCurrentProcessId()) + L"\\ProfileList";
    ~TestProfileList() {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"Software\\ZELQ tests " + std::to_wstring(GetCurrentProcessId())).c_str());
    }
    void set(const std::wstring& sid, DWORD type, const std::wstring& value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (key + L"\\" + sid).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(k, L"ProfileImagePath", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
};

}  // namespace

struct ProfileCase {
    const char* name;
    bool ownEntry;  // the entry is for this process's user, not another one
    DWORD type;
    const wchar_t* stored;
    std::string want;  // "{drive}" stands for the system drive; "error: " starts an error text
};

const ProfileCase profileCases[] = {
    {"stored with the system drive", true, REG_EXPAND_SZ, L"%SystemDrive%\\Users\\u", "{drive}\\Users\\u"},
    {"stored as plain text", true, REG_SZ, L"E:\\Profiles\\u", "E:\\Profiles\\u"},
    {"a variable the user sets", true, REG_EXPAND_SZ, L"%USERPROFILE%",
     "error: profile folder: the machine's profile list names %USERPROFILE%"},
    {"only another user's entry", false, REG_SZ, L"C:\\Users\\other",
     "error: profile folder: the machine's profile list has no entry for this user"},
};

class ProfileDir : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileDir, ComesFromTheMachinesProfileListOnly) {
    const ProfileCase& c = GetParam();
    TestProfileList list;
    list.set(c.ownEntry ? sys::widen(ownSid()) : L"S-1-5-21-1-2-3-4242", c.type, c.stored);
    // The environment says otherwise, and is not asked.
    EnvVar profile("USERPROFILE", "C:\\planted"), drive("SystemDrive", "Q:");
    Result<std::string> got = files::profileDir(sys::narrow(list.key));
    wchar_t windows[MAX_PATH];
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    std::string want = c.want;
    if (want.starts_with("{drive}")) want.replace(0, 7, sys::narrow(std::wstring(windows, 2)));
    if (want.starts_with("error: ")) {
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().message(), want.substr(7)) << c.name;
    } else {
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
        EXPECT_EQ(*got, want) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileDir, testing::ValuesIn(profileCases), RowName());
