#pragma once
// What a file really is, whatever name it was reached by: where an open
// handle really leads, the file's identity on its volume, and the checks the
// adapters make with them before trusting a name (UTF-16, handles as void*).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zelq::identity {

// Where an open file or folder (a HANDLE) really leads, every junction and
// link resolved, in the system's own form ("\\?\C:\..." or
// "\\?\UNC\host\share\..."); "final path: msg".
[[nodiscard]] Result<std::wstring> finalPath(void* handle);
// The same with the volume named by its device ("\Device\HarddiskVolume1\...");
// "final path: msg".
[[nodiscard]] Result<std::wstring> devicePath(void* handle);

// A final path in the usual "C:\..." or "\\host\share\..." form: the "\\?\"
// prefix taken off.
[[nodiscard]] std::wstring usualForm(const std::wstring& final);

// The usual form of a final path where it still names the same file as it
// is (shorter than MAX_PATH, already absolute and clean); else the final path.
[[nodiscard]] std::wstring plainWhereSame(const std::wstring& final);

// The path as the file system names it when nothing on the way is a link:
// absolute, with "." and ".." gone and short (8.3) names made long. As far
// as the system can say: what it cannot is left as it was.
[[nodiscard]] std::wstring plainPath(const std::wstring& path);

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

// Both paths lead to the very same file (links followed).
[[nodiscard]] bool sameFile(const std::wstring& a, const std::wstring& b);

// A file reachable under another name could be another file of the system
// that the user linked here; refused when the file behind the handle has
// other names (hard links). "OP PATH: ..."
[[nodiscard]] Result<void> checkOneName(void* handle, std::string_view op, std::string_view path);

}  // namespace zelq::identity
