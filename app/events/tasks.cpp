#include "app/events/tasks.h"

#include <utility>

#include "platform/win32/pool.h"
#include "app/events/installed.h"

namespace zelq {

void setTaskStarter(TaskStarter starter) { installed<TaskStarter>().set(std::move(starter)); }

Result<void> startTask(std::function<void()> work) {
    if (TaskStarter starter = installed<TaskStarter>().get()) return starter(std::move(work));
    return pool::submit(std::move(work));
}

}  // namespace zelq
