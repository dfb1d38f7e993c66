#include "app/update/testing.h"

#include <mutex>
#include <utility>

namespace zelq {
namespace {

struct Installed {
    std::mutex lock;  // updates read them on their own tasks
    UpdateOptions options;
};

Installed& installed() {
    static Installed state;
    return state;
}

}  // namespace

void setUpdateOptions(UpdateOptions options) {
    Installed& s = installed();
    std::lock_guard hold(s.lock);
    s.options = std::move(options);
}

UpdateOptions updateOptions() {
    Installed& s = installed();
    std::lock_guard hold(s.lock);
    return s.options;
}

}  // namespace zelq
