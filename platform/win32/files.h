#pragma once
// File-system adapter. Paths are UTF-8 Windows paths; errors carry the
// system's message in the shapes "open PATH: msg", "mkdir PATH: msg",
// "rename OLD NEW: msg".
#include <memory>
#include <string>
#include <string_view>

#include "src/core/error.h"

namespace zelq::files {

// The user's temporary folder without its trailing backslash (kept for a
// drive root such as "C:\"); empty when the system reports none.
std::string tempDir();

// True when the path's attributes can be read (following links); a folder counts.
bool exists(std::string_view path);

// Create or empty the file and write all bytes; "open"/"write"/"close" errors.
Result<void> writeFile(std::string_view path, std::string_view bytes);

// A file kept open so that, while the holder lives, others may read it but
// not write, replace or delete it.
struct Held {
    std::shared_ptr<void> handle;
};

// Read back a file just written and hold it, if and only if it still holds
// exactly these bytes: what the caller checked is then what the next reader
// (an installer running with our rights, say) gets. "open"/"read" errors;
// different content is an error too.
Result<Held> holdIfUnchanged(std::string_view path, std::string_view bytes);

// Create the folder and any missing parents; an existing folder is fine.
Result<void> makeDirs(std::string_view path);

// MoveFileExW with MOVEFILE_REPLACE_EXISTING.
Result<void> renameReplace(std::string_view from, std::string_view to);

// Best effort: clears a read-only attribute first; failures are ignored.
void removeFile(std::string_view path);

// Full path of the running program file, as the system reports it.
Result<std::string> programPath();

}  // namespace zelq::files
