#pragma once
// File-system adapter. Paths are UTF-8 Windows paths; errors carry the
// system's message in the shapes "open PATH: msg", "mkdir PATH: msg",
// "rename OLD NEW: msg".
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/win32/handle.h"

namespace zelq::files {

// An error met opening or walking a file's folder ("OP FOLDER: msg"), named
// instead by the file's path, as an open of the file by path would name it:
// "OP PATH: msg", the code kept; a folder that is not there is the file's
// path not found.
[[nodiscard]] Error asFileError(const Error& folderError, std::string_view op, std::string_view path);

// True when the path's attributes can be read (following links); a folder counts.
bool exists(std::string_view path);

// A file kept open so that, while the holder lives, others may read it but
// not write, replace or delete it. One owner: the file is let go when it goes.
using Held = sys::Handle;

// The functions below start from a folder the caller has opened and holds;
// each element is opened or made relative to the handle of the folder
// before it, so nothing is looked up by path between a check and a create.
// They refuse a junction or symbolic link where a file or folder is made or
// held (what they reach must be the one the name names), and a held file
// with other names (hard links): the user's own processes could otherwise
// aim our elevated writes anywhere.

// A folder held open from its check on; others may still rename it, and
// anything made in it lands in it wherever it goes.
struct Folder {
    std::shared_ptr<const sys::Handle> handle;  // shared by copies, closed with the last
    std::string path;        // as named, for messages and what is made inside
    std::wstring finalPath;  // where it really is ("C:\...")
};

// An existing folder opened by its path, links on the way followed: for a
// folder whose path only administrators decide (a profile folder, the
// system's temporary folder, the program's own folder). Refused on a network
// volume. "open PATH: msg"
[[nodiscard]] Result<Folder> openFolder(std::string_view path);

// Each element below the held folder opened, or made when missing, relative
// to the one before it; a junction or symbolic link among them is refused
// ("mkdir PATH: refused, ..."), as is an element that is not a plain name.
[[nodiscard]] Result<Folder> makeDirsIn(const Folder& root, const std::vector<std::string>& elements);

// A new folder inside the held one, made by us: fails when anything has that
// name already ("mkdir PATH: msg"). Only SYSTEM and the Administrators have
// access to it and to what is made inside; nothing is inherited from above.
[[nodiscard]] Result<Folder> makePrivateFolder(const Folder& parent, std::string_view name);

// Creates `name` anew inside the held folder (nothing may be there), with an
// access list of its own that grants only SYSTEM and the Administrators,
// writes the bytes, closes it, and holds it for reading (others may read
// only) once it is known to hold exactly these bytes.
[[nodiscard]] Result<Held> writeNewAndHold(const Folder& dir, std::string_view name, std::string_view bytes);

// A new file `name` inside the held folder, opened with this access and
// sharing. Whatever had the name before is
// deleted first, a junction or symbolic link as itself, so nothing it points
// at receives a byte.
[[nodiscard]] Result<Held> createFreshIn(const Folder& dir, std::string_view name, unsigned long access,
                                         unsigned long share);

// The existing file `name` inside the held folder, not a link and not reached
// through one, opened with this access and sharing; "open PATH: msg".
[[nodiscard]] Result<Held> openIn(const Folder& dir, std::string_view name, unsigned long access, unsigned long share);

// Best effort: deletes the named files inside the held folder, then the folder.
void removeFolder(Folder dir, std::initializer_list<std::string_view> names);

// MoveFileExW with MOVEFILE_REPLACE_EXISTING.
Result<void> renameReplace(std::string_view from, std::string_view to);

// Best effort: clears a read-only attribute first; failures are ignored.
void removeFile(std::string_view path);

// Full path of the running program file, as the system reports it;
// "GetModuleFileNameW: msg".
[[nodiscard]] Result<std::string> programPath();

// Marks the file or folder open through `handle` (opened with DELETE) for
// deletion once its last handle closes; false when the system refuses.
[[nodiscard]] bool deleteByHandle(void* handle);

// For adapters that work in UTF-16: true when the path names a file, not a
// folder (following links).
[[nodiscard]] bool isFile(const std::wstring& path);

// Refuses a file or folder, by the open handle (a HANDLE) that the caller
// goes on holding, when it lies on a network volume or on no local drive at
// all: there the server, not Windows, decides what a later open by path
// reads, whatever our handle's sharing says. Decided from the volume's
// device and the handle's final path, never from the path as given (a mapped
// or substituted drive letter can lead to a share). "OP PATH: reason" or
// "OP PATH: msg" when the system cannot say.
[[nodiscard]] Result<void> refuseRemoteVolume(void* handle, std::string_view path, std::string_view op = "open");

// Writes every byte through an open file handle (a HANDLE); "write PATH: msg".
[[nodiscard]] Result<void> writeAll(void* handle, std::string_view path, std::string_view bytes);

// Stores the bytes as the file `name` in the held folder, never in a file
// that had the name before, nor under the access list such a file had: made
// new beside it (FILE_CREATE, a random name) with the security descriptor
// `sddl`, written, renamed over `name` by its handle relative to the held
// folder (whatever had the name, a link or a file with other names among
// them, goes as a name and is not followed), then opened again and held once
// it is known to be that very file with exactly these bytes. Others may only
// read it while it is held; its readers must share write access. Every
// failure reads as the file's: "open PATH: msg", "write PATH: msg".
[[nodiscard]] Result<Held> replaceHeldIn(const Folder& dir, std::string_view name, std::string_view bytes,
                                         std::string_view sddl);

// Refuses `path`, the path by which a later step running with our rights
// opens the file held by `file` (a HANDLE) below the held folder `base`,
// unless Windows' own reading of it (GetFullPathNameW) names that very file:
// `base` as Windows reads `base.path`, then the folders and the file below it
// by the names they really have. So no element of the path is one that Win32
// path normalisation rewrites into another name.
// "open PATH: refused, Windows reads it as FULL"
[[nodiscard]] Result<void> checkReadAs(const Folder& base, void* file, std::string_view path);

}  // namespace zelq::files
