#include "app/tunnel/testing.h"

#include <mutex>
#include <utility>

namespace zelq {
namespace {

struct Installed {
    std::mutex lock;  // tunnel operations read them on their own tasks
    TunnelOptions options;
};

Installed& installed() {
    static Installed state;
    return state;
}

}  // namespace

void setTunnelOptions(TunnelOptions options) {
    Installed& s = installed();
    std::lock_guard hold(s.lock);
    s.options = std::move(options);
}

TunnelOptions tunnelOptions() {
    Installed& s = installed();
    std::lock_guard hold(s.lock);
    return s.options;
}

}  // namespace zelq
