// zelq.exe: the portal window with its page functions.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/webview/host.h"
#include "platform/win32/dll.h"
#include "platform/win32/instance.h"
#include "platform/win32/sys.h"
#include "core/devtrace.h"
#include "core/handover.h"
#include "core/portal.h"
#include "app/bridge/bridge.h"
#include "app/bridge/pages.h"
#include "app/events/tasks.h"
#include "app/tunnel/tunnel.h"
#include "app/update/update.h"
#include "zelq/build_settings.h"
#include "zelq/portal_address.h"

using namespace zelq;

namespace {

// Test builds of a newer version that fail at their start in one way each,
// or start their browser with other options than the program's (none), and
// may show no page as well (tests/fixtures/update); never defined in the
// program itself.
enum class StartFault { none, exit1, crash, noPage, lateSignal, otherOptions, otherOptionsNoPage };
#ifdef ZELQ_TEST_START_FAULT
constexpr StartFault startFault = StartFault::ZELQ_TEST_START_FAULT;
#else
constexpr StartFault startFault = StartFault::none;
#endif
constexpr bool showsNoPage = startFault == StartFault::noPage || startFault == StartFault::otherOptionsNoPage;
constexpr bool otherBrowserOptions =
    startFault == StartFault::otherOptions || startFault == StartFault::otherOptionsNoPage;

// Runs work on the main thread and waits for it, at most `limit` (the window
// may have closed, and with it the queue).
void onMainAndWait(webview::View* view, std::function<void()> work, std::chrono::milliseconds limit) {
    struct Done {
        std::mutex lock;
        std::condition_variable told;
        bool done = false;
    };
    auto d = std::make_shared<Done>();
    webview::dispatch(view, [work = std::move(work), d] {
        work();
        std::lock_guard hold(d->lock);
        d->done = true;
        d->told.notify_all();
    });
    std::unique_lock hold(d->lock);
    d->told.wait_for(hold, limit, [&] { return d->done; });
}

void failStart(const Error& e, bool fromUpdate) {
    if (fromUpdate) closedBeforeSignal();
    std::fprintf(stderr, "%s\n", e.message().c_str());
    std::fflush(stderr);
    sys::exitProcess(1);
}

}  // namespace

int main() {
    ZELQ_TRACE("main");
    // Before anything can load a DLL: the program runs elevated, and the
    // current folder or PATH may be user-writable.
    sys::restrictDllSearch();

    if constexpr (startFault == StartFault::exit1) sys::exitProcess(1);
    if constexpr (startFault == StartFault::crash) *static_cast<volatile int*>(nullptr) = 1;

    // Started by an update: the old process still holds the instance name
    // and waits for this start's signal; the name is taken once it has ended.
    bool fromUpdate = startedByUpdate();
    // A second start shows the running window instead of opening another.
    // During a hand-over it waits for the verdict, and shows the survivor.
    if (fromUpdate) instance::openName();
    else if (instance::shownAnother(handOverBoundMs)) sys::exitProcess(0);

    webview::Options options;
    // Only the portal reads the clipboard without a prompt; any other document
    // gets the browser's own handling.
    options.grantClipboardRead = [](std::string_view uri) { return isPortalDocument(portalAddress, uri); };
    options.warn = [](const Error& problem) { std::fprintf(stderr, "warning: %s\n", problem.message().c_str()); };
    // The window waits for the verdict of a hand-over before it closes; and
    // no browser comes back by itself while one is under way.
    options.mayClose = [] { return !handingOver(); };
    options.mayRecover = [] { return !handingOver() && startSettled(); };
    if constexpr (otherBrowserOptions) options.browserArguments = "--disable-features=msSmartScreenProtection";
    auto created = webview::create(options);
    if (!created) failStart(created.error(), fromUpdate);
    webview::View* view = *created;
    webview::setTitle(view, "ZELQ");
    webview::setSize(view, 1200, 820);

    Bridge bridge = attachBridge(view, std::string(portalAddress));
    // A function that cannot be exposed is left out; the others still work,
    // but the start gives no signal.
    bool exposed = true;
    for (const PageFunction& f : pageFunctions())
        exposed = exposeFunction(bridge, f.name, f.arity, heldUntilSettled(f.handler)).has_value() && exposed;

    auto onMain = [view](std::function<void()> task) { webview::dispatch(view, std::move(task)); };
    auto met = [onMain] {
        if constexpr (startFault == StartFault::lateSignal) {
            // Past the bound of the build that started this one.
            static bool once = false;
            if (std::exchange(once, true)) return;
            (void)startTask([onMain] {
                std::this_thread::sleep_for(std::chrono::milliseconds(handOverBoundMs + 5000));
                onMain([onMain] { startMetSignal(onMain); });
            });
            return;
        }
        startMetSignal(onMain);
    };
    // The signal's conditions: the three functions are there, and a
    // top-level document made after the start navigation began has them
    // (its hello), or the navigation failed for another reason than being
    // replaced. Hellos and navigations before the start navigation cannot
    // come: the handlers are set just before it.
    if (exposed && !showsNoPage) {
        onHello(bridge, met);
        webview::onNavigationCompleted(view, [met](bool success, int32_t status) {
            if (handover::navigationSignals(success, status)) met();
        });
    }

    setUpdateWindow({
        [view] {
            onMainAndWait(view, [view] { webview::releaseBrowser(view, "Updating…", handover::browserGoneBoundMs); },
                          std::chrono::milliseconds(handover::browserGoneBoundMs + 5000));
        },
        [view](std::function<void()> shown) {
            onMainAndWait(
                view,
                [view, shown = std::move(shown)]() mutable {
                    auto back = webview::restoreBrowser(
                        view, startAddress(portalAddress, appVersion, std::time(nullptr)), std::move(shown));
                    if (!back) std::fprintf(stderr, "%s\n", back.error().message().c_str());
                    webview::bringToFront(view);
                },
                std::chrono::seconds(30));
        },
        [view] { webview::dispatch(view, [view] { webview::closeIfAsked(view); }); },
    });

    ZELQ_TRACE("navigate");
    if (!showsNoPage)
        webview::navigate(view, startAddress(portalAddress, appVersion, std::time(nullptr)));
    // Ends with an error when the browser keeps failing and cannot be brought back.
    auto ran = webview::run(view);
    // Closed before the signal (by the user, or by the old build that no
    // longer waits): the old build restores its own file.
    if (fromUpdate) closedBeforeSignal();
    webview::destroy(view);

    // Background work and anything still queued for the page end with the
    // process, but never in the middle of a swap or a hand-over, nor between
    // a connect's commands; operations still waiting are dropped.
    waitForSwap();
    waitForTunnel();
    if (!ran) {
        // The user did not close the window: the browser kept failing.
        std::fprintf(stderr, "%s\n", ran.error().message().c_str());
        std::fflush(stderr);
        sys::exitProcess(1);
    }
    sys::exitProcess(0);
}
