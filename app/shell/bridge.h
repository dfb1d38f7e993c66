#pragma once
// Page bridge: page functions exposed to the portal page and the event
// channel back to it. Event, eventJson and eventScript come with the
// window-free part in core/pagebridge.h.
#include <cstddef>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/pagebridge.h"

namespace zelq::webview {
struct View;
}

namespace zelq {

// Hands the record to the page's window.__zelq_vpn_event; safe from any thread,
// returns at once. Before a page is attached the record is dropped.
void emitEvent(const Event& event);

// Runs work on a background task of its own (a thread of the system pool).
// When no task can be started the work does not run, and the error says why:
// the caller reports it, since the page waits for an event.
[[nodiscard]] Result<void> startTask(std::function<void()> work);

// Where events and call replies go. attachBridge sets it for a view; tests of
// the background work may set their own.
void setChannel(Channel channel);

// Connects the bridge to the view: replies and events travel through the
// view's main-thread queue, and page calls are answered only for documents of
// the portal's origin (others are refused, nothing runs). Events are evaluated
// only while the current top-level document has the portal's origin, a reply
// only while it has the origin of the document that called; otherwise they
// are dropped. Main thread, once, before any function is exposed.
void attachBridge(webview::View* view, std::string portalAddress);

// Gives every document loaded from now on the page function `name` taking
// `arity` text arguments; the handler runs on the main thread.
Result<void> exposeFunction(webview::View* view, std::string name, size_t arity, PageHandler handler);

}  // namespace zelq
