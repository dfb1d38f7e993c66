#pragma once
// One running program: a second start brings the running window to the
// front and ends. The new build that an update starts takes the name only
// once the old process has ended (platform/win32/handover.h). The name in
// the private namespace is one for the whole machine, across sessions
// (another user's start in another session finds it too); the fallback's is
// one per session.
#include <cstdint>
#include <string>

namespace zelq::instance {

// Where the running program's name is kept: a private namespace that only
// administrators can create (an unelevated process cannot claim the name
// first), or, where the system offers none, a name in the session's own
// namespace that anyone may create.
enum class Scope { privateNamespace, session };

// What a start finds.
struct Found {
    bool first = true;          // no other instance holds the name: go on
    uint32_t runningPid = 0;    // else the instance that holds it
    Scope scope = Scope::session;
};

// Claims the name for this process for the rest of its life, on the thread
// that is to hold it as long as the process runs (the main thread). Any
// failure counts as "first": the name never keeps the program from starting.
[[nodiscard]] Found claim();

// Brings the window of the running instance to the front (restored when
// minimised). It counts only when that process runs this very program file
// and shows its window within a few seconds; false otherwise (a process
// that took the name without being this program gets nothing).
[[nodiscard]] bool bringToFront(uint32_t pid);

}  // namespace zelq::instance
