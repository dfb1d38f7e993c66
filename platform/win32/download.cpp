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
    files::Folder folder;  // held from the create until the file is gone or started
    std::string name;
};

void Close::operator()(OpenFile* file) const { delete file; }

Result<File> create(std::string_view path) {
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string_view::npos) return fail("open " + std::string(path) + ": refused, not a full path");
    std::string folderPath(path.substr(0, cut == 2 && path[1] == ':' ? cut + 1 : cut));
    std::string name(path.substr(cut + 1));
    // The program's own folder, held; links above it are followed (the
    // program runs from there anyway), but not one on a network volume.
    auto folder = files::openFolder(folderPath);
    if (!folder) return fail(files::asFileError(folder.error(), "open", path));
    folder->path = folderPath;
    // Readers are welcome; writers and deleters are not, and renaming counts
    // as deleting. DELETE on our own handle is what lets us rename it later
    // without ever closing it. Made relative to the held folder, after
    // whatever had the name (a link planted there, say) is gone: nothing it
    // pointed at receives a byte.
    files::Held h = ZELQ_TRY(files::createFreshIn(*folder, name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ));
    return File(new OpenFile{std::move(h), std::string(path), std::move(*folder), name});
}

Result<void> write(File& file, std::span<const char> bytes) {
    return files::writeAll(file->handle.get(), file->path, std::string_view(bytes.data(), bytes.size()));
}

Result<void> seal(File& file) {
    file->handle.reset();
    // The share mode a program start asks for (read and delete) must allow
    // our access, hence DELETE rather than write; ours lets others read only.
    // Reopened in the held folder, refusing a link there.
    file->handle = ZELQ_TRY(files::openIn(file->folder, file->name, GENERIC_READ | DELETE, FILE_SHARE_READ));
    return {};
}

Result<void> checkSigner(File& file, std::string_view signer, std::span<const std::string_view> keys) {
    return trust::checkSigner(file->handle.get(), file->path, signer, trust::Roots::machine, keys);
}

Result<void> inspect(File& file, const std::function<Result<void>(std::string_view bytes)>& judge) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file->handle.get(), &size)) return fail(sys::lastError("read " + file->path));
    if (size.QuadPart == 0) return judge({});  // an empty file cannot be mapped
    // Mapped through the held handle: the bytes judged are the file's, and
    // the view is gone before the file is renamed or deleted.
    sys::Handle mapping(CreateFileMappingW(file->handle.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) return fail(sys::lastError("read " + file->path));
    const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (!view) return fail(sys::lastError("read " + file->path));
    Result<void> verdict = judge(std::string_view(static_cast<const char*>(view), std::size_t(size.QuadPart)));
    UnmapViewOfFile(view);
    return verdict;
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
    bool marked = files::deleteByHandle(file->handle.get());
    std::string path = file->path;
    file.reset();
    if (!marked) files::removeFile(path);
}

}  // namespace zelq::download
