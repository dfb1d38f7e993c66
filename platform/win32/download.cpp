#include "platform/win32/download.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/handle.h"
#include "platform/win32/sys.h"
#include "platform/win32/trust.h"

namespace zelq::download {

struct OpenFile {
    sys::Handle handle;
    std::string path;
};

void OpenFileCloser::operator()(OpenFile* file) const { delete file; }

Result<File> create(std::string_view path) {
    std::wstring wpath = sys::widen(path);
    // Readers are welcome; writers and deleters are not, and renaming counts
    // as deleting. DELETE on our own handle is what lets us rename it later
    // without ever closing it. No security attributes: not inherited.
    HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(sys::lastError("open " + std::string(path)));
    return File(new OpenFile{sys::Handle(h), std::string(path)});
}

Result<void> write(File& file, std::span<const char> bytes) {
    return files::writeAll(file->handle.get(), file->path, std::string_view(bytes.data(), bytes.size()));
}

Result<void> seal(File& file) {
    file->handle.reset();
    std::wstring wpath = sys::widen(file->path);
    // The share mode a program start asks for (read and delete) must allow
    // our access, hence DELETE rather than write; ours lets others read only.
    sys::Handle h(CreateFileW(wpath.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return fail(sys::lastError("open " + file->path));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return fail(sys::lastError("open " + file->path));
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return fail("open " + file->path + ": refused, a junction or symbolic link");
    file->handle = std::move(h);
    return {};
}

Result<void> checkSigner(File& file, std::string_view signer) {
    return trust::checkSigner(file->handle.get(), file->path, signer);
}

Result<void> moveTo(File& file, std::string_view target) {
    // A rename through the handle we hold: a rename by path would have to
    // open the file again, which our own sharing forbids.
    std::wstring wtarget = sys::widen(target);
    std::size_t nameBytes = wtarget.size() * sizeof(wchar_t);
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(nameBytes);
    std::copy(wtarget.begin(), wtarget.end(), info->FileName);  // the buffer holds the terminating zero too
    if (!SetFileInformationByHandle(file->handle.get(), FileRenameInfo, info, DWORD(buf.size())))
        return fail(sys::lastError("rename " + file->path + " " + std::string(target)));
    file->path = std::string(target);
    return {};
}

void discard(File& file) {
    if (!file) return;
    FILE_DISPOSITION_INFO gone{TRUE};
    bool marked = SetFileInformationByHandle(file->handle.get(), FileDispositionInfo, &gone, sizeof gone);
    std::string path = file->path;
    file.reset();
    if (!marked) files::removeFile(path);
}

}  // namespace zelq::download
