#include "app/events/events.h"

#include <mutex>
#include <utility>

namespace zelq {
namespace {

struct Installed {
    std::mutex lock;  // tasks read the channel from any thread
    Channel channel;
};

// Made on first use: a channel may be installed before main starts.
Installed& installed() {
    static Installed state;
    return state;
}

Channel currentChannel() {
    Installed& s = installed();
    std::lock_guard hold(s.lock);
    return s.channel;
}

}  // namespace

void setEventChannel(Channel channel) {
    Installed& s = installed();
    std::lock_guard hold(s.lock);
    s.channel = std::move(channel);
}

void emitEvent(const Event& event) { sendScript(currentChannel(), eventScript(eventJson(event))); }

}  // namespace zelq
