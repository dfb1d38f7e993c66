#include "app/events/events.h"

#include <utility>

#include "app/events/installed.h"

namespace zelq {

void setEventChannel(Channel channel) { installed<Channel>().set(std::move(channel)); }

void emitEvent(const Event& event) { sendScript(installed<Channel>().get(), eventScript(eventJson(event))); }

}  // namespace zelq
