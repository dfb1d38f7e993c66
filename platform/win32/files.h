#pragma once
// File-system adapter. Paths are UTF-8 Windows paths; errors carry the
// system's message in the shapes "open PATH: msg", "mkdir PATH: msg",
// "rename OLD NEW: msg".
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zelq::files {

// The user's temporary folder without its trailing backslash (kept for a
// drive root such as "C:\"); empty when the system reports none.
std::string tempDir();

// The 64-bit program-files folder from the system's known-folder store (not
// from the environment, which the user of an elevated process controls);
// nullopt when the store cannot be read.
std::optional<std::string> programFilesDir();

// True when the path's attributes can be read (following links); a folder counts.
bool exists(std::string_view path);

// The functions below that write or hold a file refuse a path that is, or
// runs through, a junction or symbolic link (the file they reach must be the
// one the path names), and a file with other names (hard links): the user's
// own processes could otherwise aim our elevated writes anywhere.

// Create or empty the file and write all bytes; "open"/"write"/"close" errors.
Result<void> writeFile(std::string_view path, std::string_view bytes);

// A file kept open so that, while the holder lives, others may read it but
// not write, replace or delete it.
struct Held {
    std::shared_ptr<void> handle;
};

// As writeFile, but the file stays open for writing until the holder goes:
// others may only read it meanwhile. Its readers must share write access.
Result<Held> writeHeld(std::string_view path, std::string_view bytes);

// Read back a file just written and hold it, if and only if it still holds
// exactly these bytes: what the caller checked is then what the next reader
// (an installer running with our rights, say) gets, by this very path.
// "open"/"read" errors; different content is an error too.
Result<Held> holdIfUnchanged(std::string_view path, std::string_view bytes);

// Create the folder and any missing parents; an existing folder is fine. A
// junction or symbolic link on the way is refused before anything is made.
Result<void> makeDirs(std::string_view path);

// MoveFileExW with MOVEFILE_REPLACE_EXISTING.
Result<void> renameReplace(std::string_view from, std::string_view to);

// Best effort: clears a read-only attribute first; failures are ignored.
void removeFile(std::string_view path);

// Full path of the running program file, as the system reports it;
// "GetModuleFileNameW: msg".
[[nodiscard]] Result<std::string> programPath();

// For adapters that work in UTF-16: true when the path names a file, not a
// folder (following links).
[[nodiscard]] bool isFile(const std::wstring& path);

// Where an open file or folder (a HANDLE) really leads, every junction and
// link resolved, in the system's own form ("\\?\C:\..." or
// "\\?\UNC\host\share\..."); "final path: msg".
[[nodiscard]] Result<std::wstring> finalPath(void* handle);

// What makes a file itself rather than one of its names: its volume and its
// number there.
struct FileId {
    uint64_t volume = 0;
    std::array<unsigned char, 16> number{};
    bool operator==(const FileId&) const = default;
};

// The identity of the file behind an open handle; nullopt when the system
// cannot say (GetLastError tells why).
[[nodiscard]] std::optional<FileId> fileId(void* handle);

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

}  // namespace zelq::files
