#pragma once
// One running program per session: a second start brings the running window
// to the front and ends; a start during a hand-over waits for its verdict
// first. The names live in the session's own namespace and count only when
// Administrators or the system own them (the decision is core/instance.h).
// The new build that an update starts takes the name only once the old
// process has ended (platform/win32/handover.h). Also the machine-wide lock
// on the program file that swaps, rollbacks and the deletion of ".old" take.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win32/handle.h"

namespace zelq::instance {

// Claims the name for this process for the rest of its life, on the thread
// that is to hold it as long as the process runs (the main thread). When
// another instance runs, waits through a hand-over's verdict (at most
// verdictWaitMs(boundMs)) and brings the survivor's window to the front:
// true then, and the start ends. False: this start goes on (with the name,
// or without it when it is not ours, which is said on standard error). Any
// failure goes on: the name never keeps the program from starting.
[[nodiscard]] bool shownAnother(uint64_t boundMs);

// For the new build an update started, at once: opens the name without
// taking it, so that it outlives the old process, whose end then shows as
// an abandoned name to a start made before this build takes it.
void openName();

// For the new build once the old process has ended: takes the name,
// waiting a little for a start that holds it for a moment.
void claimAfterHandOver();

// A named mutex this thread owns, released when this ends (on the same
// thread); abandoned when the process ends holding it.
class Held {
public:
    Held() = default;
    explicit Held(sys::Handle mutex) : mutex_(std::move(mutex)) {}
    Held(Held&&) = default;
    Held& operator=(Held&&) = delete;
    ~Held() { reset(); }
    void reset();
    explicit operator bool() const { return bool(mutex_); }

private:
    sys::Handle mutex_;
};

// Held by the running build from before its swap until the verdict on the
// new build and any rollback are done: later starts in the session wait for
// it. Empty when the name is not ours (said on standard error).
[[nodiscard]] Held holdHandOver();

// The machine-wide lock on the program file at `program`, when free now
// (or left by a process that ended holding it). Empty when another process
// holds it, or when the name is not ours (said on standard error).
[[nodiscard]] Held takeSwapLock(const std::string& program);

}  // namespace zelq::instance
