#pragma once
// Starting other programs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/handle.h"
#include "core/error.h"

namespace zelq::process {

// What a run of a program left: its standard output and error as written,
// in one buffer, and an error unless it started and exited with code 0.
struct RunResult {
    std::string output;
    std::optional<Error> error;
};

// Run a program hidden and wait for it, by its absolute path; any other name
// is refused ("exec: "NAME": refused, not an absolute path").
[[nodiscard]] RunResult run(std::string_view program, const std::vector<std::string>& args);

// A failed run as the program reports it: "context: " (when one is given),
// the runner's text, a space and the command's output; the code is kept.
[[nodiscard]] Error commandError(std::string_view context, const RunResult& ran);

// Full path of a program in the system folder (GetSystemDirectoryW). An
// elevated process must not look its tools up in PATH, which is partly the
// user's own.
[[nodiscard]] Result<std::string> systemProgram(std::string_view name);

// Start a program shown, with no arguments and standard handles on NUL, and
// do not wait for it.
[[nodiscard]] Result<void> startDetached(std::string_view path);

// A started program: its process, its first thread and its id.
struct Started {
    sys::Handle process, thread;
    uint32_t pid = 0;
};
// As startDetached, but its first thread waits until the caller resumes it.
[[nodiscard]] Result<Started> startSuspended(std::string_view path);

}  // namespace zelq::process
