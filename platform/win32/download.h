#pragma once
// The file an update downloads into. It stays open from creation until the
// new program has been started from it (or it is thrown away), and while it
// is open no other process may write, rename or delete it: the bytes that
// were verified are the bytes that end up at the program path and run.
#include <functional>
#include <span>
#include <string_view>

#include "core/error.h"
#include <memory>

namespace zelq::download {

struct OpenFile;  // closed when its owner goes
struct Close {
    void operator()(OpenFile* file) const;
};
using File = std::unique_ptr<OpenFile, Close>;

// Create the file, or empty it when it exists; "open PATH: msg".
[[nodiscard]] Result<File> create(std::string_view path);

// Append bytes; "write PATH: msg".
[[nodiscard]] Result<void> write(File& file, std::span<const char> bytes);

// Trade the writing handle for one that only reads (and may rename or delete)
// the same path, refusing a junction or symbolic link there: Windows starts
// no program from a file that is open for writing. Verify after this, since
// the file is not held for a moment in between. "open PATH: msg".
[[nodiscard]] Result<void> seal(File& file);

// The signature check of the file as held (see trust.h): the signer's common
// name, and its key among `keys`.
[[nodiscard]] Result<void> checkSigner(File& file, std::string_view signer, std::span<const std::string_view> keys);

// Hands `judge` the held file's bytes (mapped read-only, not copied) and
// passes its verdict on; "read PATH: msg" when they cannot be mapped.
[[nodiscard]] Result<void> inspect(File& file, const std::function<Result<void>(std::string_view bytes)>& judge);

// Rename the held file to `target`, replacing a file there, and keep holding
// it; "rename PATH TARGET: msg".
[[nodiscard]] Result<void> moveTo(File& file, std::string_view target);

// Delete the file and close it; best effort.
void discard(File& file);

}  // namespace zelq::download
