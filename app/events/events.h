#pragma once
// Events: the one way background work reports to the page. Records travel
// through one installed channel: the portal window's once the bridge is
// attached, or a channel of their own that tests and benchmarks install to
// see what the page would get.
#include "core/pagebridge.h"

namespace zelq {

// Hands the record to the page's window.__zelq_vpn_event; safe from any thread,
// returns at once. Without a channel (no page yet) the record is dropped.
void emitEvent(const Event& event);

// Every later event travels through this channel; safe from any thread.
void setEventChannel(Channel channel);

}  // namespace zelq
