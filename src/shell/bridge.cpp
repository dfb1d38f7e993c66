#include "src/shell/bridge.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/webview/host.h"
#include "src/core/portal.h"

namespace zelq {
namespace {

std::mutex channelLock;
Channel channel;  // guarded by channelLock: tasks read it from any thread

Channel currentChannel() {
    std::lock_guard lock(channelLock);
    return channel;
}

// Main thread only, like the calls that use them.
std::vector<PageFunction> functions;
std::string portal;

}  // namespace

void setChannel(Channel next) {
    std::lock_guard lock(channelLock);
    channel = std::move(next);
}

void emitEvent(const Event& event) { sendScript(currentChannel(), eventScript(eventJson(event))); }

void startTask(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the system is out of resources and the work
        // cannot run; the page keeps waiting for an event that never comes.
    }
}

void attachBridge(webview::View* view, std::string portalAddress) {
    portal = std::move(portalAddress);
    setChannel({[view](std::function<void()> task) { webview::dispatch(view, std::move(task)); },
                [view](std::string_view script) { webview::evaluate(view, script); }});
    webview::onMessage(view, [](std::string_view sourceUri, std::string_view message) {
        // The source is the posting document's address as the browser reports
        // it; the page cannot choose it.
        auto reply = answerPageCall(functions, portalOrigin(portal, sourceUri), message);
        if (reply) sendScript(currentChannel(), replyScript(*reply));
    });
}

Result<void> exposeFunction(webview::View* view, std::string name, size_t arity, PageHandler handler) {
    ZELQ_TRY(webview::addScriptOnDocumentCreated(view, pageFunctionScript(name)));
    functions.push_back({std::move(name), arity, std::move(handler)});
    return {};
}

}  // namespace zelq
