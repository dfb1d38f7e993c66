#pragma once
// Page bridge: the page functions exposed to the portal page, and the portal
// window as the channel that events (app/events/events.h) and call replies
// travel through. Event, eventJson and eventScript come with the window-free
// part in core/pagebridge.h.
#include <cstddef>
#include <string>

#include "core/error.h"
#include "core/pagebridge.h"

namespace zelq::webview {
struct View;
}

namespace zelq {

// Connects the bridge to the view: replies and events travel through the
// view's main-thread queue, and page calls are answered only for documents of
// the portal's origin (others are refused, nothing runs). Events are evaluated
// only while the current top-level document has the portal's origin, a reply
// only while it has the origin of the document that called; otherwise they
// are dropped. Main thread, once, before any function is exposed.
void attachBridge(webview::View* view, std::string portalAddress);

// Gives every document loaded from now on the page function `name` taking
// `arity` text arguments; the handler runs on the main thread.
[[nodiscard]] Result<void> exposeFunction(webview::View* view, std::string name, size_t arity, PageHandler handler);

}  // namespace zelq
