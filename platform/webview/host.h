#pragma once
// Web view window host: one top-level window with an embedded WebView2
// browser, driven from the main thread. UTF-8 in and out.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/recovery.h"

namespace zelq::webview {

struct View;  // made by create(); closed by destroy()

struct Options {
    // Decides whether a clipboard-read request from this origin/URI is granted
    // without a prompt; other requests keep the browser's default handling.
    std::function<bool(std::string_view uri)> grantClipboardRead;
    // Told of a problem that start-up goes on despite (the thread cannot join
    // a single-threaded apartment), as one line.
    std::function<void(const Error& problem)> warn;
    // How long a page renderer may hang before it is reloaded.
    uint64_t hangReloadMs = zelq::hangReloadMs;
    // Asked when the window is to close (the close box, Alt+F4, the
    // session's end) and when a browser process has ended: false holds the
    // close back (closeIfAsked does it later) and leaves the browser down.
    std::function<bool()> mayClose;
    std::function<bool()> mayRecover;
    // Extra command-line arguments for the browser (UTF-8); empty: no
    // options at all. Every host on the profile folder must give the same
    // ones while its browser runs.
    std::string browserArguments;
};

// Creates, shows and focuses the window and waits until the browser is
// attached. The calling thread becomes the main thread and joins a
// single-threaded COM apartment for the rest of the process. A thread that is
// already in a multi-threaded one cannot: that is a warning, and the
// runtime's refusal of such a thread comes back as the error. The error's
// message is the one-line reason for standard error; it is also returned when
// the window is closed before the browser is ready. A profile folder still
// held by an ending instance (busy) and a creation that does not complete
// within about 3 s are tried again, with a fresh environment each time, for
// about 10 s in all; the reason is then the last try's.
[[nodiscard]] Result<View*> create(const Options& options);

void setTitle(View* view, std::string_view title);
// Client area width x height; the window stays freely resizable.
void setSize(View* view, int width, int height);

// Script run in every document before its own scripts; waits (running the
// message loop) until the browser has accepted it. A browser made again later
// (see run) gets it too.
[[nodiscard]] Result<void> addScriptOnDocumentCreated(View* view, std::string_view script);

// Messages the page posts with chrome.webview.postMessage: the posting
// document's URI and the message as JSON text.
using MessageHandler = std::function<void(std::string_view sourceUri, std::string_view json)>;
void onMessage(View* view, MessageHandler handler);

void navigate(View* view, std::string_view address);

// Told of every top-level navigation that completed: whether it succeeded,
// and its COREWEBVIEW2_WEB_ERROR_STATUS. Main thread.
using NavigationHandler = std::function<void(bool success, int32_t webErrorStatus)>;
void onNavigationCompleted(View* view, NavigationHandler handler);

// Lets go of the browser, so that another program can start one on the
// same profile folder: takes its browser process's id, watches for that
// process's end (BrowserProcessExited where the runtime has it, else the
// process itself), closes the controller and waits, with the loop running,
// at most boundMs. The window stays, showing `notice`. Main thread.
void releaseBrowser(View* view, std::string_view notice, uint64_t boundMs);
// A new browser in the same window, with the same scripts and handlers,
// navigated to `address`; `shown` runs once that navigation has completed.
// Main thread.
[[nodiscard]] Result<void> restoreBrowser(View* view, std::string_view address, std::function<void()> shown);
// Asks for the foreground (Windows may only flash the taskbar button).
void bringToFront(View* view);
// A close that Options::mayClose held back happens now.
void closeIfAsked(View* view);
// Main thread only: the address of the current top-level document as the
// browser reports it now (it changes when a new document replaces the old
// one, not when a navigation starts); empty when there is no browser.
std::string currentAddress(View* view);
// Main thread only; the result is not read.
void evaluate(View* view, std::string_view script);

// Any thread: queue a task for the main thread and wake it (WM_APP). The
// loop takes the whole queue on each wake-up and runs it in order; tasks that
// tasks queue run on a later wake-up. After destroy() tasks are dropped.
void dispatch(View* view, std::function<void()> task);
// On the main thread, with no task queued or running from the queue: runs
// the task now, since nothing queued before it can be overtaken. Otherwise,
// and on any other thread, as dispatch.
void runOrDispatch(View* view, std::function<void()> task);

// The message loop; returns when the window has been closed. Keeps the page
// up meanwhile: a page renderer that fails is reloaded; one that hangs is
// left alone until the document is heard from again (a script's completion,
// a web message), and reloaded only when the hang outlasts
// Options::hangReloadMs; when the browser process ends a new browser is made
// in the same window (scripts, handlers and settings as before) and sent to
// the first address navigated to. At most 3 incidents of each kind (a hang
// is one) in 60 s; past that, and when a new browser cannot be made, the
// window is closed and the error is the one-line reason.
[[nodiscard]] Result<void> run(View* view);
// Closes the browser and the window if still open. The view stays valid for
// dispatch() from threads still running until the process ends.
void destroy(View* view);

}  // namespace zelq::webview
