#pragma once
// Self-update: download a new build, verify its signer, swap the program file,
// hand over to the new build, and roll it back when it does not serve.
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/pagebridge.h"

namespace zelq {

// The update itself, as the page handler's task runs it. On failure before
// the hand-over it returns the error. Once the new build has been started
// it does not return with an error: the verdict ends the process with 0
// (the new build signalled, or the user closed its window), or the new
// build is rolled back and the error event is the rollback's own, sent once
// the old page is back. One update at a time is the page handler's to keep
// (they share the ".new" and ".old" files); across processes (another
// session's instance of the same file), the swap's machine-wide lock held
// elsewhere fails it with "update in progress". The download is bounded
// (app/update/testing.h): "download too large: more than 268435456 bytes",
// "download timed out after 30 min".
[[nodiscard]] Result<void> selfUpdate(std::string_view address);

// Page handler: starts the update on a background task (a second one while
// one runs is refused with the error event "update already in progress",
// and one while an earlier update's ".old" file is still there with
// "update in progress"); answers "started".
std::string updatePage(std::string address);

// What the hand-over asks of the program's window, called from the update's
// task; each returns once the main thread has done it. Left unset where
// there is no window (tests).
struct UpdateWindow {
    // Closes the browser and waits, bounded, for its process to end; the
    // window stays with "Updating…" in it.
    std::function<void()> letGoOfBrowser;
    // A new browser in the same window on a freshly composed start address,
    // and a request for the foreground; `shown` runs on the main thread
    // once that navigation has completed.
    std::function<void(std::function<void()> shown)> bringBack;
    // A close of the window held back during the hand-over happens now.
    std::function<void()> closeIfAsked;
};
void setUpdateWindow(UpdateWindow window);

// True from the moment a verified new file is ready until the verdict and
// any rollback are done: the window's close and the session's end wait, and
// no browser recovery runs.
[[nodiscard]] bool handingOver();

// Called on the way out of the process: returns once no swap or hand-over
// is under way, and keeps any later one from beginning.
void waitForSwap();

// ---- the start's side of the hand-over ----

// First thing at start: whether an update started this process (it finds a
// channel made for its own process id). Such a start does not take the
// instance name until the old process has ended.
[[nodiscard]] bool startedByUpdate();

// Page handlers go through this: until the start is settled (the old build
// kept it, or there was no hand-over and the start met the signal's
// conditions), a call answers "started" and its work waits; it runs, in
// order, once settled.
PageHandler heldUntilSettled(PageHandler handler);

// The start has met the signal's conditions: its page functions are exposed
// and a top-level document has said hello, or a navigation failed. Gives the
// signal when an update started this process, then settles: the waiting
// calls run through `onMain` (the main thread's queue), and ".old" is
// deleted once nothing runs from it. A build the old one refused ends.
// Once only; main thread.
void startMetSignal(std::function<void(std::function<void()>)> onMain);

// Whether the start is settled (see heldUntilSettled): until then a start
// by an update brings no browser back by itself, since the old build
// decides about it.
[[nodiscard]] bool startSettled();

// The user closed the window before the signal: the old build is told, so
// that it puts its own file back and ends without a word.
void closedBeforeSignal();

}  // namespace zelq
