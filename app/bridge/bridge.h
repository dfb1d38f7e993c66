#pragma once
// Page bridge: the page functions exposed to the portal page, and the portal
// window as the channel that events (app/events/events.h) and call replies
// travel through. Event, eventJson and eventScript come with the window-free
// part in core/pagebridge.h.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/pagebridge.h"

namespace zelq::webview {
struct View;
}

namespace zelq {

class Bridge;

// Connects the bridge to the view: replies and events travel through the
// view's main-thread queue, and page calls are answered only for documents of
// the portal's origin (others are refused, nothing runs). Events are evaluated
// only while the current top-level document has the portal's origin, a reply
// only while it has the origin of the document that called; otherwise they
// are dropped. Main thread, once per view: a view has one message handler and
// the program one event channel, and a later bridge takes both over.
[[nodiscard]] Bridge attachBridge(webview::View* view, std::string portalAddress);

// Gives every document loaded from now on the page function `name` taking
// `arity` text arguments; the handler runs on the main thread. Main thread.
[[nodiscard]] Result<void> exposeFunction(Bridge& bridge, std::string name, size_t arity, PageHandler handler);

// Runs `hello` on the main thread for each hello the page script posts from
// a top-level document as it is created (core/pagebridge.h), from any
// origin; a hello is no call and is not answered. Main thread.
void onHello(Bridge& bridge, std::function<void()> hello);

// A view's bridge: only attachBridge makes one, and page functions are
// exposed through it, so none can be exposed before the bridge is attached.
class Bridge {
public:
    Bridge(Bridge&&) = default;
    Bridge& operator=(Bridge&&) = default;

private:
    struct State;
    explicit Bridge(std::shared_ptr<State> state) : state_(std::move(state)) {}
    friend Bridge attachBridge(webview::View* view, std::string portalAddress);
    friend Result<void> exposeFunction(Bridge& bridge, std::string name, size_t arity, PageHandler handler);
    friend void onHello(Bridge& bridge, std::function<void()> hello);

    // Shared with the view's message handler, which keeps it as long as the view.
    std::shared_ptr<State> state_;
};

}  // namespace zelq
