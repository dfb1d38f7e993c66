#include "platform/webview/queue.h"

#include <windows.h>

#include <utility>

namespace zelq::webview {

void MainQueue::dispatch(std::function<void()> task) {
    {
        std::lock_guard g(lock_);
        if (closed_) return;
        queue_.push_back(std::move(task));
    }
    // A failed post leaves the task queued for the next wake-up.
    PostThreadMessageW(thread_, WM_APP, 0, 0);
}

void MainQueue::runOrDispatch(std::function<void()> task) {
    if (GetCurrentThreadId() == thread_) {
        bool nothingBefore;
        {
            std::lock_guard g(lock_);
            if (closed_) return;
            nothingBefore = queue_.empty() && draining_ == 0;
        }
        if (nothingBefore) {
            task();
            return;
        }
    }
    dispatch(std::move(task));
}

void MainQueue::drain() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard g(lock_);
        tasks.swap(queue_);
        ++draining_;
    }
    for (auto& t : tasks) t();
    std::lock_guard g(lock_);
    --draining_;
}

void MainQueue::wake() {
    bool pending;
    {
        std::lock_guard g(lock_);
        pending = !queue_.empty();
    }
    if (pending) PostThreadMessageW(thread_, WM_APP, 0, 0);
}

void MainQueue::close() {
    std::vector<std::function<void()>> dropped;
    std::lock_guard g(lock_);
    closed_ = true;
    dropped.swap(queue_);
}

}  // namespace zelq::webview
