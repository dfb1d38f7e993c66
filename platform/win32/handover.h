#pragma once
// The hand-over's channel between the running build and the new one it
// starts (the words and the verdict are plain logic in core/handover.h).
// A named pipe named after the new process's id, made before that process
// runs, that only Administrators and the system may open, owned by
// Administrators; the new build checks the owner before it believes it.
// Nothing outlives the two processes' handles.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/handle.h"
#include "core/error.h"
#include "core/handover.h"

namespace zelq::handover {

// The old build's end: the new process and the channel made for it.
struct NewBuild {
    sys::Handle process;
    uint32_t pid = 0;
    uint64_t startedTick = 0;  // GetTickCount64 at its creation
    sys::Handle pipe;
    sys::Handle event;  // for the pipe's overlapped calls
};

// Starts the program file suspended (no arguments, standard handles on NUL,
// as process::startDetached), makes its channel, lets it take the
// foreground, starts it without the crash dialog (the error mode is
// inherited) and lets it run. Errors: "fork/exec PATH: ..." and
// "hand-over channel: ..." (the new process is ended then).
[[nodiscard]] Result<NewBuild> start(std::string_view program);

// What the old build heard within the bound: the first word through the
// channel from the new process (any other client is turned away), the new
// process's end, or nothing.
struct Heard {
    Seen seen = Seen::nothing;
    uint64_t atMs = 0;  // since the new process's creation
    std::optional<uint32_t> exitCode;
};
Heard listen(NewBuild& build, uint64_t boundMs);

// The answer to a signal; its outcome is not read (the verdict stands).
void answer(NewBuild& build, std::string_view word);

// Asks the new build's windows to close, ends it after closeBoundMs, and
// returns once it has ended.
void endNewBuild(NewBuild& build, uint64_t closeBoundMs);

// The new build's end: the channel made for this very process, when there
// is one and Administrators or the system own it.
struct Channel {
    sys::Handle pipe;
};
[[nodiscard]] std::optional<Channel> find();

// Says a word; with awaitAnswer, returns the old build's answer (empty when
// the channel broke first: the old build is gone).
std::string tell(Channel& channel, std::string_view word, bool awaitAnswer);

// Waits (at most a minute) until the process at the channel's other end,
// the old build, has ended.
void awaitServerEnd(Channel& channel);

// The crash dialog, which the old build turned off for this process's start,
// is the user's setting again.
void restoreCrashDialog();

}  // namespace zelq::handover
