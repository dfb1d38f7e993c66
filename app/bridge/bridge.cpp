#include "app/bridge/bridge.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/webview/host.h"
#include "core/portal.h"
#include "app/events/events.h"

namespace zelq {
namespace {

// The way into the page for scripts meant for documents of `audience`'s
// origin. A script runs in whatever top-level document is current when it is
// evaluated, which may have replaced the one it was meant for (a link or a
// redirect away): the check is made then, on the main thread, and a script
// for another origin is dropped. Once a navigation has started, the browser
// runs a script in the document being loaded while still reporting the old
// address, so each script also checks the document's origin in the page.
Channel channelFor(webview::View* view, std::string audience) {
    return {[view](std::function<void()> task) { webview::dispatch(view, std::move(task)); },
            [view, audience = std::move(audience)](std::string_view script) {
                // The very address counts too: a document without an origin
                // of its own (about:blank) still hears its refusals.
                std::string current = webview::currentAddress(view);
                if (!current.empty() && (current == audience || sameOriginAddress(audience, current)))
                    webview::evaluate(view, documentGuard(audience, script));
            }};
}

}  // namespace

// Main thread only, like the calls that use it.
struct Bridge::State {
    webview::View* view;
    std::string portal;
    std::vector<PageFunction> functions;
    std::function<void()> hello;
};

Bridge attachBridge(webview::View* view, std::string portalAddress) {
    auto state = std::make_shared<Bridge::State>(view, std::move(portalAddress));
    // Events carry the portal's business (addresses, paths, client output):
    // only a portal document gets them.
    setEventChannel(channelFor(view, state->portal));
    webview::onMessage(view, [view, state](std::string_view sourceUri, std::string_view message) {
        if (isHello(message)) {
            if (state->hello) state->hello();
            return;
        }
        // The source is the posting document's address as the browser reports
        // it; the page cannot choose it.
        auto reply = answerPageCall(state->functions, isPortalDocument(state->portal, sourceUri), message);
        // A reply goes back to the origin that asked: the portal's answers
        // stay with the portal, a refusal reaches the refused document. The
        // handler runs on the main thread, so the reply is evaluated at once
        // unless something (an event, say) waits in the queue before it.
        if (!reply) return;
        Channel back = channelFor(view, std::string(sourceUri));
        back.dispatch = [view](std::function<void()> task) { webview::runOrDispatch(view, std::move(task)); };
        sendScript(back, replyScript(*reply));
    });
    return Bridge(std::move(state));
}

Result<void> exposeFunction(Bridge& bridge, std::string name, size_t arity, PageHandler handler) {
    Bridge::State& s = *bridge.state_;
    ZELQ_TRY(webview::addScriptOnDocumentCreated(s.view, pageFunctionScript(name)));
    s.functions.push_back({std::move(name), arity, std::move(handler)});
    return {};
}

void onHello(Bridge& bridge, std::function<void()> hello) { bridge.state_->hello = std::move(hello); }

}  // namespace zelq
