// zelq.exe: the portal window with its page functions.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/webview/host.h"
#include "platform/win32/dll.h"
#include "platform/win32/files.h"
#include "platform/win32/instance.h"
#include "platform/win32/sys.h"
#include "core/devtrace.h"
#include "core/portal.h"
#include "app/bridge/bridge.h"
#include "app/tunnel/tunnel.h"
#include "app/update/update.h"
#include "zelq/build_settings.h"
#include "zelq/portal_address.h"

using namespace zelq;

int main() {
    ZELQ_TRACE("main");
    // Before anything can load a DLL: the program runs elevated, and the
    // current folder or PATH may be user-writable.
    sys::restrictDllSearch();

    // A second start shows the running window instead of opening another;
    // the start by an update waits here until the updated instance has ended.
    if (instance::Found found = instance::claim(); !found.first && instance::bringToFront(found.runningPid))
        sys::exitProcess(0);

    // Left by an update that swapped the program file; a later start retries.
    if (auto self = files::programPath()) files::removeFile(*self + ".old");

    webview::Options options;
    // Only the portal reads the clipboard without a prompt; any other document
    // gets the browser's own handling.
    options.grantClipboardRead = [](std::string_view uri) { return isPortalDocument(portalAddress, uri); };
    options.warn = [](const Error& problem) { std::fprintf(stderr, "warning: %s\n", problem.message().c_str()); };
    auto created = webview::create(options);
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().message().c_str());
        std::fflush(stderr);
        sys::exitProcess(1);
    }
    webview::View* view = *created;
    webview::setTitle(view, "ZELQ");
    webview::setSize(view, 1200, 820);

    Bridge bridge = attachBridge(view, std::string(portalAddress));
    // A function that cannot be exposed is left out; the others still work.
    (void)exposeFunction(bridge, "__zelq_vpn_connect", 1,
                         [](std::vector<std::string> args) { return connectPage(std::move(args[0])); });
    (void)exposeFunction(bridge, "__zelq_vpn_disconnect", 0, [](std::vector<std::string>) { return disconnectPage(); });
    (void)exposeFunction(bridge, "__zelq_update", 1,
                         [](std::vector<std::string> args) { return updatePage(std::move(args[0])); });

    ZELQ_TRACE("navigate");
    webview::navigate(view, startAddress(portalAddress, appVersion, std::time(nullptr)));
    // Ends with an error when the browser keeps failing and cannot be brought back.
    auto ran = webview::run(view);
    webview::destroy(view);

    // Background work and anything still queued for the page end with the
    // process, but never in the middle of swapping the program file.
    waitForSwap();
    if (!ran) {
        // The user did not close the window: the browser kept failing. A
        // tunnel operation under way is let finish first.
        waitForTunnel();
        std::fprintf(stderr, "%s\n", ran.error().message().c_str());
        std::fflush(stderr);
        sys::exitProcess(1);
    }
    sys::exitProcess(0);
}
