// Test host: the real window host and bridge, with page functions that make
// the background side observable. Never part of zelq.exe.
//   bridge_host.exe ADDRESS [HANG_RELOAD_MS]
// (ADDRESS is both the page and the allowed origin; HANG_RELOAD_MS how long
// a hung page renderer is left alone before it is reloaded)
// Page functions:
//   __test_emit("THREADS COUNT"): THREADS tasks, each emitting COUNT events
//     {"op":"t<thread>","status":"<n>"} as fast as it can;
//   __test_once(TAG): a task that emits {"op":"once","status":TAG} once;
//   __test_hold(): a task that waits (up to 60 s) for __test_release, then
//     emits {"op":"held","status":"released"} ("timed out" without it);
//   __test_release(): lets the held task go and answers once it has emitted,
//     so its event is queued before this call's reply;
//   __test_task(): a task that waits (up to 10 s) until a second such task has
//     started, then emits {"op":"task","status":"together"|"alone"};
//   __test_unguarded(TAG): a task that waits (up to 60 s) for __test_release,
//     then sends {"op":"unguarded","status":TAG} the way the bridge did before
//     every script checked its document in the page: the host's check only,
//     then the bare event script.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webview/host.h"
#include "platform/win32/dll.h"
#include "platform/win32/sys.h"
#include "app/events/events.h"
#include "app/events/tasks.h"
#include "app/bridge/bridge.h"
#include "core/portal.h"

using namespace zelq;

namespace {

std::mutex lock;
std::condition_variable arrived;
int running = 0;

std::string emitMany(std::vector<std::string> args) {
    int threads = 0, count = 0;
    if (std::sscanf(args[0].c_str(), "%d %d", &threads, &count) != 2) return "bad request";
    for (int t = 0; t < threads; ++t) {
        auto started = startTask([t, count] {
            for (int n = 0; n < count; ++n) emitEvent({{"op", "t" + std::to_string(t)}, {"status", std::to_string(n)}});
        });
        if (!started) return started.error().message();
    }
    return "started";
}

std::string emitOnce(std::vector<std::string> args) {
    auto started = startTask([tag = args[0]] { emitEvent({{"op", "once"}, {"status", tag}}); });
    return started ? "started" : started.error().message();
}

bool gateOpen = false, heldEmitted = false;

std::string hold(std::vector<std::string>) {
    auto started = startTask([] {
        std::unique_lock l(lock);
        bool released = arrived.wait_for(l, std::chrono::seconds(60), [] { return gateOpen; });
        l.unlock();
        emitEvent({{"op", "held"}, {"status", released ? "released" : "timed out"}});
        l.lock();
        heldEmitted = true;
        arrived.notify_all();
    });
    return started ? "started" : started.error().message();
}

std::string release(std::vector<std::string>) {
    std::unique_lock l(lock);
    gateOpen = true;
    arrived.notify_all();
    arrived.wait_for(l, std::chrono::seconds(10), [] { return heldEmitted; });
    return "started";
}

std::string meetAnother(std::vector<std::string>) {
    auto started = startTask([] {
        std::unique_lock l(lock);
        ++running;
        arrived.notify_all();
        bool together = arrived.wait_for(l, std::chrono::seconds(10), [] { return running >= 2; });
        l.unlock();
        emitEvent({{"op", "task"}, {"status", together ? "together" : "alone"}});
    });
    return started ? "started" : started.error().message();
}

webview::View* theView;
std::string pageAddress;

std::string emitUnguarded(std::vector<std::string> args) {
    auto started = startTask([tag = args[0]] {
        {
            std::unique_lock l(lock);
            arrived.wait_for(l, std::chrono::seconds(60), [] { return gateOpen; });
        }
        std::string script = eventScript(eventJson({{"op", "unguarded"}, {"status", tag}}));
        webview::dispatch(theView, [script] {
            if (sameOriginAddress(pageAddress, webview::currentAddress(theView))) webview::evaluate(theView, script);
        });
    });
    return started ? "started" : started.error().message();
}

}  // namespace

int main(int argc, char** argv) {
    sys::restrictDllSearch();
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bridge_host ADDRESS [HANG_RELOAD_MS]\n");
        return 2;
    }
    webview::Options options;
    if (argc == 3) options.hangReloadMs = std::strtoull(argv[2], nullptr, 10);
    auto view = webview::create(options);
    if (!view) {
        std::fprintf(stderr, "%s\n", view.error().message().c_str());
        return 1;
    }
    theView = *view;
    pageAddress = argv[1];
    Bridge bridge = attachBridge(*view, argv[1]);
    (void)exposeFunction(bridge, "__test_emit", 1, emitMany);
    (void)exposeFunction(bridge, "__test_task", 0, meetAnother);
    (void)exposeFunction(bridge, "__test_once", 1, emitOnce);
    (void)exposeFunction(bridge, "__test_hold", 0, hold);
    (void)exposeFunction(bridge, "__test_release", 0, release);
    (void)exposeFunction(bridge, "__test_unguarded", 1, emitUnguarded);
    webview::navigate(*view, argv[1]);
    auto ran = webview::run(*view);
    webview::destroy(*view);
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().message().c_str());
        std::fflush(stderr);
        sys::exitProcess(1);
    }
    sys::exitProcess(0);
}
