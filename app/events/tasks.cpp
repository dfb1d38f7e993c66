#include "app/events/tasks.h"

#include <mutex>
#include <utility>

#include "platform/win32/pool.h"

namespace zelq {
namespace {

struct Installed {
    std::mutex lock;  // tasks start tasks from any thread
    TaskStarter starter;
};

Installed& installed() {
    static Installed state;
    return state;
}

}  // namespace

void setTaskStarter(TaskStarter starter) {
    Installed& s = installed();
    std::lock_guard hold(s.lock);
    s.starter = std::move(starter);
}

Result<void> startTask(std::function<void()> work) {
    TaskStarter starter;
    {
        Installed& s = installed();
        std::lock_guard hold(s.lock);
        starter = s.starter;
    }
    if (starter) return starter(std::move(work));
    return pool::submit(std::move(work));
}

}  // namespace zelq
