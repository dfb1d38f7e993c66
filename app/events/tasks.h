#pragma once
// Background tasks: each page call's work runs on a task of its own, so the
// main thread never waits for child processes, pauses or the network.
#include <functional>

#include "core/error.h"

namespace zelq {

// Runs work on a background task of its own (a thread of the system pool).
// When no task can be started the work does not run, and the error says why:
// the caller reports it, since the page waits for an event.
[[nodiscard]] Result<void> startTask(std::function<void()> work);

// How tasks start: given the work, runs it on a thread of its own or says
// why it cannot.
using TaskStarter = std::function<Result<void>(std::function<void()> work)>;

// Every later task starts through this starter; an empty one brings back the
// system pool. Safe from any thread.
void setTaskStarter(TaskStarter starter);

}  // namespace zelq
