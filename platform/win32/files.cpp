#include "platform/win32/files.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/access.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/volume.h"
#include "platform/win32/dll.h"
#include "platform/win32/handle.h"
#include "platform/win32/identity.h"
#include "platform/win32/ntdll.h"
#include "platform/win32/sys.h"

namespace zelq::files {
namespace {

// "OP PATH": what a failure of this operation on this path is called.
std::string named(std::string_view op, std::string_view path) { return std::string(op) + " " + std::string(path); }

// What NtQueryVolumeInformationFile gives for FileFsDeviceInformation.
struct DeviceInfo {
    ULONG deviceType = 0;
    ULONG characteristics = 0;
};
constexpr ULONG kRemoteDevice = 0x10;  // FILE_REMOTE_DEVICE

bool isNetworkDeviceType(ULONG type) {
    switch (type) {
    case FILE_DEVICE_NETWORK:
    case FILE_DEVICE_NETWORK_BROWSER:
    case FILE_DEVICE_NETWORK_FILE_SYSTEM:
    case FILE_DEVICE_NETWORK_REDIRECTOR:
    case FILE_DEVICE_MULTI_UNC_PROVIDER:
    case FILE_DEVICE_DFS:
    case FILE_DEVICE_DFS_FILE_SYSTEM:
    case FILE_DEVICE_DFS_VOLUME:
        return true;
    default:
        return false;
    }
}

// The device of the volume a handle lies on; the error carries a Windows error code.
Result<DeviceInfo> deviceInfo(HANDLE handle) {
    const nt::Calls& calls = nt::calls();
    if (!calls.queryVolume || !calls.toWin32Error) return fail(sys::systemError(ERROR_PROC_NOT_FOUND));
    DeviceInfo info;
    IO_STATUS_BLOCK io{};
    NTSTATUS status = calls.queryVolume(handle, &io, &info, sizeof info, FileFsDeviceInformation);
    if (status < 0) return fail(sys::systemError(calls.toWin32Error(status)));
    return info;
}

// A security descriptor from its text; "OP PATH: msg".
Result<sys::LocalMemory> securityFrom(std::string_view sddl, std::string_view op, std::string_view path) {
    sys::LocalMemory sd;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sys::widen(sddl).c_str(), SDDL_REVISION_1, sd.put(), nullptr))
        return fail(sys::lastError(named(op, path)));
    return sd;
}

// ---- Opening and creating relative to a held folder ----
//
// Every folder on the way is opened relative to its parent's handle, which we
// hold, and every file relative to its folder's: nothing is looked up by path
// twice, so a folder renamed, or replaced by a junction or an object-manager
// link, between our check and our create cannot send the create elsewhere.

// NtCreateFile, with the status converter its failures need.
bool canCreate() { return nt::calls().createFile && nt::calls().toWin32Error; }

constexpr NTSTATUS kInvalidParameter = NTSTATUS(0xC000000DL);
constexpr NTSTATUS kNameNotFound = NTSTATUS(0xC0000034L);
constexpr NTSTATUS kNameCollision = NTSTATUS(0xC0000035L);

constexpr ACCESS_MASK kFolderAccess = FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct OpenAt {
    ACCESS_MASK access = 0;
    ULONG share = 0;
    ULONG disposition = FILE_OPEN;
    bool folder = false;
    PSECURITY_DESCRIPTOR security = nullptr;
    bool followReparse = false;
};

NTSTATUS createAt(HANDLE dir, std::wstring_view name, const OpenAt& how, bool dontReparse, sys::Handle& out) {
    // A UNICODE_STRING holds at most 32767 units.
    if (name.size() > 32767) return NTSTATUS(0xC0000106L);  // STATUS_NAME_TOO_LONG
    UNICODE_STRING us;
    us.Buffer = const_cast<PWSTR>(name.data());
    us.Length = us.MaximumLength = USHORT(name.size() * sizeof(wchar_t));
    ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | (how.followReparse ? 0 : FILE_OPEN_REPARSE_POINT) |
                    (how.folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | (dontReparse ? OBJ_DONT_REPARSE : 0), dir, how.security);
    IO_STATUS_BLOCK io{};
    return nt::calls().createFile(out.put(), how.access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, how.share,
                                  how.disposition, options, nullptr, 0);
}

// Whether the system takes OBJ_DONT_REPARSE (Windows 10 1709 and later;
// older systems refuse it as a bad parameter). Asked once, on an open that
// has no other reason to be refused so: the system folder inside the
// Windows folder. Where the question cannot be asked, the attribute is
// used, and a system without it refuses every open instead of following
// object-manager links. A later STATUS_INVALID_PARAMETER is that open's own
// failure and changes nothing.
bool takesDontReparse() {
    static const bool takes = [] {
        auto windows = sys::windowsDirectory();
        if (!windows || !canCreate()) return true;
        sys::Handle dir(CreateFileW(windows->c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!dir) return true;
        sys::Handle probe;
        return createAt(dir.get(), L"System32", {kFolderAccess, kShareAll, FILE_OPEN, true}, true, probe) !=
               kInvalidParameter;
    }();
    return takes;
}

// One element, opened or created directly inside the folder `dir` holds,
// without following a reparse point there. NTSTATUS on failure. Where the
// system does not take OBJ_DONT_REPARSE, without it: the checks after each
// open (no reparse point, the final path directly inside the held folder)
// decide.
NTSTATUS openAt(HANDLE dir, std::wstring_view name, const OpenAt& how, sys::Handle& out) {
    if (!canCreate()) return NTSTATUS(0xC0000002L);  // STATUS_NOT_IMPLEMENTED
    return createAt(dir, name, how, takesDontReparse(), out);
}

Error ntError(std::string_view op, std::string_view path, NTSTATUS status) {
    return sys::systemError(named(op, path), canCreate() ? nt::calls().toWin32Error(status) : ERROR_GEN_FAILURE);
}

// One element of a path: no separator, nothing that walks ("." or "..").
bool isOneElement(std::wstring_view name) {
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring_view::npos;
}

std::wstring joined(const std::wstring& folder, std::wstring_view name) {
    std::wstring p = folder;
    if (!p.empty() && !isSeparator(p.back())) p += L'\\';
    return p + std::wstring(name);
}

// What was just opened inside `parent` must be an element of that very
// folder: not a reparse point (a system that follows one anyway is caught by
// the final path), on a local volume.
// The element as it really is named, and as asked for: alike but for case,
// or the short (8.3) name of it.
bool sameName(const std::wstring& realPath, std::wstring_view real, std::wstring_view asked) {
    auto equal = [](std::wstring_view a, std::wstring_view b) {
        return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
    };
    if (equal(real, asked)) return true;
    if (asked.find(L'~') == std::wstring_view::npos) return false;
    auto shortPath = sys::grownText([&](wchar_t* buf, unsigned long size) {
        return GetShortPathNameW(realPath.c_str(), buf, size);
    });
    if (!shortPath) return false;
    std::wstring_view sp = *shortPath;
    return equal(sp.substr(sp.find_last_of(L'\\') + 1), asked);
}

Result<void> checkDirectlyIn(HANDLE h, const Folder& parent, std::wstring_view name, std::string_view op,
                             std::string_view path) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return fail(sys::lastError(named(op, path)));
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(named(op, path) + ": refused, a junction or symbolic link");
    auto final = identity::finalPath(h);
    if (!final) return fail(sys::systemError(named(op, path), final.error().code()));
    std::wstring real = identity::usualForm(*final);
    std::wstring base = parent.finalPath;
    if (!base.empty() && !isSeparator(base.back())) base += L'\\';
    bool inside = real.size() > base.size() &&
                  CompareStringOrdinal(real.c_str(), int(base.size()), base.c_str(), int(base.size()), TRUE) == CSTR_EQUAL &&
                  real.find_first_of(L"\\/", base.size()) == std::wstring::npos &&
                  sameName(real, real.substr(base.size()), name);
    if (!inside)
        return fail(named(op, path) + ": refused, it lies at " + sys::narrow(real) +
                    ", not where its path leads (a junction or symbolic link, or a folder moved, on the way)");
    return refuseRemoteVolume(h, path, op);
}

Result<Folder> folderFrom(sys::Handle h, std::string path) {
    auto final = identity::finalPath(h.get());
    if (!final) return fail(sys::systemError("open " + path, final.error().code()));
    return Folder{std::make_shared<const sys::Handle>(std::move(h)), std::move(path), identity::usualForm(*final)};
}

// A folder checked through a handle that opened its element as itself is
// held through an ordinary open of the same folder: some systems (Wine) look
// a folder opened as a reparse point up by its name again for what is made
// inside it. The two must be the very same folder. That second open still
// stops at object-manager links by OBJ_DONT_REPARSE; a system without it
// holds the folder through the handle that was checked, never an open that
// follows links.
Result<Folder> asHeldFolder(sys::Handle checked, const Folder& parent, const std::wstring& name, std::string_view op,
                            std::string path) {
    if (!takesDontReparse()) return folderFrom(std::move(checked), std::move(path));
    sys::Handle h;
    NTSTATUS status = openAt(parent.handle->get(), name,
                             {kFolderAccess, kShareAll, FILE_OPEN, true, nullptr, true}, h);
    if (status < 0) return fail(ntError(op, path, status));
    auto a = identity::fileId(checked.get()), b = identity::fileId(h.get());
    if (!a || !b || *a != *b) return fail(named(op, path) + ": refused, it changed while it was opened");
    return folderFrom(std::move(h), std::move(path));
}

// The element `name` of the held folder as a held folder of its own; made
// when missing and `make` is set. "mkdir PATH: ..." (or "open" for a
// folder that is only looked for).
Result<Folder> childFolder(const Folder& parent, const std::wstring& name, bool make, std::string_view op) {
    std::string path = sys::narrow(joined(sys::widen(parent.path), name));
    if (!isOneElement(name)) return fail(named(op, path) + ": refused, not a single folder name");
    for (int attempt = 0;; ++attempt) {
        sys::Handle h;
        NTSTATUS status = openAt(parent.handle->get(), name, {kFolderAccess, kShareAll, FILE_OPEN, true}, h);
        if (status == kNameNotFound && make) {
            status = openAt(parent.handle->get(), name, {kFolderAccess, kShareAll, FILE_CREATE, true}, h);
            if (status == kNameCollision && attempt == 0) continue;  // made meanwhile by someone else: look again
        }
        if (status < 0) return fail(ntError(op, path, status));
        ZELQ_TRY(checkDirectlyIn(h.get(), parent, name, op, path));
        return asHeldFolder(std::move(h), parent, name, op, std::move(path));
    }
}

// The file `name`, opened or made as `how` says directly inside the held
// folder; refused when the name is not one element or what was opened does
// not lie there. "open PATH: ..."
Result<sys::Handle> fileIn(const Folder& dir, std::string_view name, std::string_view path, const OpenAt& how) {
    std::wstring wname = sys::widen(name);
    if (!isOneElement(wname)) return fail(named("open", path) + ": refused, not a single file name");
    sys::Handle h;
    NTSTATUS status = openAt(dir.handle->get(), wname, how, h);
    if (status < 0) return fail(ntError("open", path, status));
    ZELQ_TRY(checkDirectlyIn(h.get(), dir, wname, "open", path));
    return h;
}

// Reads the file through `h` and compares it with `bytes`.
Result<void> sameContent(HANDLE h, std::string_view path, std::string_view bytes) {
    std::string buf(64 * 1024, '\0');
    std::string_view want = bytes;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf.data(), DWORD(buf.size()), &got, nullptr)) return fail(sys::lastError("read " + std::string(path)));
        if (got == 0) break;
        if (got > want.size() || std::string_view(buf.data(), got) != want.substr(0, got))
            return fail("open " + std::string(path) + ": file changed after it was written");
        want.remove_prefix(got);
    }
    if (!want.empty()) return fail("open " + std::string(path) + ": file changed after it was written");
    return {};
}

// Reopens `name` in the held folder for reading, sharing read only, and
// holds it when it holds exactly `bytes`.
Result<Held> holdIn(const Folder& dir, std::string_view name, std::string_view path, std::string_view bytes) {
    sys::Handle h = ZELQ_TRY(fileIn(dir, name, path, {GENERIC_READ, FILE_SHARE_READ, FILE_OPEN}));
    ZELQ_TRY(identity::checkOneName(h.get(), "open", path));
    ZELQ_TRY(sameContent(h.get(), path, bytes));
    return h;
}

}  // namespace

Error asFileError(const Error& folderError, std::string_view op, std::string_view path) {
    unsigned long code = folderError.code();
    // A folder on the way that is not there: the file's path cannot be found.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return sys::systemError(named(op, path), ERROR_PATH_NOT_FOUND);
    const std::string& m = folderError.message();
    size_t colon = m.find(": ");
    return Error::withCode(named(op, path) + (colon == std::string::npos ? ": " + m : m.substr(colon)), code);
}

bool exists(std::string_view path) {
    std::wstring w = sys::widen(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    // A link counts only when what it points at is there.
    sys::Handle h(CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return bool(h);
}

Result<Folder> openFolder(std::string_view path) {
    sys::Handle h(CreateFileW(sys::widen(path).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return fail(sys::lastError("open " + std::string(path)));
    ZELQ_TRY(refuseRemoteVolume(h.get(), path));
    return folderFrom(std::move(h), std::string(path));
}

Result<Folder> makeDirsIn(const Folder& root, const std::vector<std::string>& elements) {
    Folder at = root;
    for (const std::string& e : elements) at = ZELQ_TRY(childFolder(at, sys::widen(e), true, "mkdir"));
    return at;
}

Result<Folder> makePrivateFolder(const Folder& parent, std::string_view name) {
    std::string path = sys::narrow(joined(sys::widen(parent.path), sys::widen(name)));
    std::wstring wname = sys::widen(name);
    if (!isOneElement(wname)) return fail(named("mkdir", path) + ": refused, not a single folder name");
    // SYSTEM and the Administrators only, inherited by what is made inside,
    // nothing taken from the parent (whose own list lets users in).
    sys::LocalMemory sd = ZELQ_TRY(securityFrom(adminsOnlySddl(AdminsOnly::folder), "mkdir", path));
    sys::Handle h;
    // FILE_CREATE: a folder of that name made first by anyone else is never taken for ours.
    NTSTATUS status = openAt(parent.handle->get(), wname,
                             {kFolderAccess | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, true, sd.get()}, h);
    if (status < 0) return fail(ntError("mkdir", path, status));
    ZELQ_TRY(checkDirectlyIn(h.get(), parent, wname, "mkdir", path));
    return folderFrom(std::move(h), std::move(path));
}

Result<Held> writeNewAndHold(const Folder& dir, std::string_view name, std::string_view bytes) {
    std::string path = sys::narrow(joined(sys::widen(dir.path), sys::widen(name)));
    std::wstring wname = sys::widen(name);
    if (!isOneElement(wname)) return fail(named("open", path) + ": refused, not a single file name");
    sys::LocalMemory sd = ZELQ_TRY(securityFrom(adminsOnlySddl(AdminsOnly::file), "open", path));
    sys::Handle h = ZELQ_TRY(fileIn(dir, name, path, {GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE, false, sd.get()}));
    ZELQ_TRY(writeAll(h.get(), path, bytes));
    if (!h.close()) return fail(sys::lastError("close " + path));
    // A reader that asks for read access and lets others read only (as the
    // installer does) cannot open a file we hold for writing.
    return holdIn(dir, name, path, bytes);
}

Result<Held> createFreshIn(const Folder& dir, std::string_view name, unsigned long access, unsigned long share) {
    std::string path = sys::narrow(joined(sys::widen(dir.path), sys::widen(name)));
    std::wstring wname = sys::widen(name);
    if (!isOneElement(wname)) return fail(named("open", path) + ": refused, not a single file name");
    HANDLE folder = dir.handle->get();
    sys::Handle h;
    NTSTATUS status = openAt(folder, wname, {access, share, FILE_CREATE}, h);
    if (status == kNameCollision) {
        // Something has the name: deleted as itself when it is a link, or when
        // it is a file of this very folder; anything else is refused untouched.
        sys::Handle old;
        status = openAt(folder, wname, {DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN}, old);
        if (status < 0) return fail(named("open", path) + ": refused, something there cannot be opened as itself");
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(old.get(), FileAttributeTagInfo, &tag, sizeof tag))
            return fail(sys::lastError("open " + path));
        if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) ZELQ_TRY(checkDirectlyIn(old.get(), dir, wname, "open", path));
        if (!deleteByHandle(old.get())) return fail(sys::lastError("open " + path));
        old.reset();
        status = openAt(folder, wname, {access, share, FILE_CREATE}, h);
    }
    if (status < 0) return fail(ntError("open", path, status));
    ZELQ_TRY(checkDirectlyIn(h.get(), dir, wname, "open", path));
    return h;
}

Result<Held> openIn(const Folder& dir, std::string_view name, unsigned long access, unsigned long share) {
    std::string path = sys::narrow(joined(sys::widen(dir.path), sys::widen(name)));
    return fileIn(dir, name, path, {access, share, FILE_OPEN});
}

void removeFolder(Folder dir, std::initializer_list<std::string_view> names) {
    HANDLE folder = dir.handle->get();
    for (std::string_view name : names) {
        sys::Handle f;
        if (openAt(folder, sys::widen(name), {DELETE, kShareAll, FILE_OPEN}, f) < 0) continue;
        (void)deleteByHandle(f.get());
    }
    (void)deleteByHandle(folder);
}

Result<void> renameReplace(std::string_view from, std::string_view to) {
    if (!MoveFileExW(sys::widen(from).c_str(), sys::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return fail(sys::lastError("rename " + std::string(from) + " " + std::string(to)));
    return {};
}

void removeFile(std::string_view path) {
    std::wstring w = sys::widen(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(w.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    DeleteFileW(w.c_str());
}

Result<std::string> programPath() {
    auto path = sys::grownText([](wchar_t* buf, unsigned long size) { return GetModuleFileNameW(nullptr, buf, size); });
    if (!path) return fail(wrap(path.error(), "GetModuleFileNameW"));
    return sys::narrow(*path);
}

Result<void> refuseRemoteVolume(void* handle, std::string_view path, std::string_view op) {
    const std::string context = named(op, path);
    VolumeFacts facts;
    auto device = deviceInfo(handle);
    if (!device) return fail(sys::systemError(context, device.error().code()));
    facts.remoteDevice = device->characteristics & kRemoteDevice;
    facts.networkDeviceType = isNetworkDeviceType(device->deviceType);
    auto dos = identity::finalPath(handle);
    if (!dos) return fail(sys::systemError(context, dos.error().code()));
    facts.finalPath = sys::narrow(*dos);
    // Not every system names every volume's device; the other facts decide then.
    if (auto nt = identity::devicePath(handle)) facts.devicePath = sys::narrow(*nt);
    if (auto reason = notLocalReason(facts)) return fail(context + ": " + *reason);
    return {};
}

bool deleteByHandle(void* handle) {
    FILE_DISPOSITION_INFO gone{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone);
}

bool isFile(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

Result<void> writeAll(void* handle, std::string_view path, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes at most 4 GiB at once; large writes go in 1 GiB pieces.
        DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : DWORD(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr))
            return fail(sys::lastError("write " + std::string(path)));
        // Nothing written without an error would loop for ever.
        if (written == 0) return fail(sys::systemError("write " + std::string(path), ERROR_WRITE_FAULT));
        bytes.remove_prefix(written);
    }
    return {};
}

Result<Held> replaceHeldIn(const Folder& dir, std::string_view name, std::string_view bytes, std::string_view sddl) {
    std::string path = sys::narrow(joined(sys::widen(dir.path), sys::widen(name)));
    std::wstring wname = sys::widen(name);
    if (!isOneElement(wname)) return fail(named("open", path) + ": refused, not a single file name");
    auto fresh = sys::randomName(std::string(name) + ".new-");
    if (!fresh) return fail(asFileError(fresh.error(), "open", path));
    std::wstring wfresh = sys::widen(*fresh);
    sys::LocalMemory sd = ZELQ_TRY(securityFrom(sddl, "open", path));
    HANDLE folder = dir.handle->get();
    sys::Handle h;
    NTSTATUS status = openAt(folder, wfresh, {GENERIC_WRITE | DELETE, FILE_SHARE_READ, FILE_CREATE, false, sd.get()}, h);
    if (status < 0) return fail(ntError("open", path, status));
    // Not left behind when anything below fails.
    auto discard = sys::scopeExit([file = h.get()] { (void)deleteByHandle(file); });
    ZELQ_TRY(checkDirectlyIn(h.get(), dir, wfresh, "open", path));
    ZELQ_TRY(writeAll(h.get(), path, bytes));
    // The rename names the target relative to the held folder: it replaces
    // the name there, whatever it is and wherever the folder has gone. The
    // native call takes the name as it is (some systems' Win32 call would
    // make a relative name a path from the current folder).
    if (!nt::calls().setInformation) return fail(sys::systemError(named("open", path), ERROR_PROC_NOT_FOUND));
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + wname.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = folder;
    rename->FileNameLength = DWORD(wname.size() * sizeof(wchar_t));
    std::copy(wname.begin(), wname.end(), rename->FileName);
    IO_STATUS_BLOCK io{};
    status = nt::calls().setInformation(h.get(), &io, rename, ULONG(buf.size()), FileRenameInformation);
    if (status < 0) return fail(ntError("open", path, status));
    discard.dismiss();
    auto written = identity::fileId(h.get());
    if (!written) return fail(sys::lastError("open " + path));
    // Held through a new open without DELETE access, which the client's
    // readers, sharing read and write only, could not open beside.
    if (!h.close()) return fail(sys::lastError("close " + path));
    sys::Handle held = ZELQ_TRY(fileIn(dir, name, path, {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, FILE_OPEN}));
    auto opened = identity::fileId(held.get());
    if (!opened || *opened != *written) return fail("open " + path + ": file changed after it was written");
    ZELQ_TRY(identity::checkOneName(held.get(), "open", path));
    ZELQ_TRY(sameContent(held.get(), path, bytes));
    return held;
}

Result<void> checkReadAs(const Folder& base, void* file, std::string_view path) {
    auto full = [](const std::wstring& p) {
        return sys::grownText([&](wchar_t* buf, unsigned long size) { return GetFullPathNameW(p.c_str(), size, buf, nullptr); });
    };
    auto asked = full(sys::widen(path));
    if (!asked) return fail(sys::systemError(named("open", path), asked.error().code()));
    auto baseRead = full(sys::widen(base.path));
    if (!baseRead) return fail(sys::systemError(named("open", path), baseRead.error().code()));
    auto final = identity::finalPath(file);
    if (!final) return fail(sys::systemError(named("open", path), final.error().code()));
    std::wstring real = identity::usualForm(*final);
    std::wstring below = base.finalPath;
    if (!below.empty() && !isSeparator(below.back())) below += L'\\';
    bool inside = real.size() > below.size() &&
                  CompareStringOrdinal(real.c_str(), int(below.size()), below.c_str(), int(below.size()), TRUE) == CSTR_EQUAL;
    std::wstring want = inside ? joined(std::wstring(trimTrailingSeparators(std::wstring_view(*baseRead))), real.substr(below.size()))
                               : std::wstring();
    if (!inside || CompareStringOrdinal(asked->c_str(), int(asked->size()), want.c_str(), int(want.size()), TRUE) != CSTR_EQUAL)
        return fail(named("open", path) + ": refused, Windows reads it as " + sys::narrow(*asked));
    return {};
}

}  // namespace zelq::files
