#pragma once
// The main thread's queue: tasks from any thread, run in order by the
// window's message loop when a thread message (WM_APP) wakes it.
#include <functional>
#include <mutex>
#include <vector>

namespace zelq::webview {

class MainQueue {
public:
    // The thread whose loop runs the tasks; set before the first task.
    void setThread(unsigned long thread) { thread_ = thread; }
    [[nodiscard]] unsigned long thread() const { return thread_; }

    // Queues the task and posts a wake-up; dropped once closed.
    void dispatch(std::function<void()> task);
    // Runs the task now when called on the loop's thread with nothing queued
    // or running from the queue; otherwise as dispatch.
    void runOrDispatch(std::function<void()> task);
    // Runs every task queued so far, in order (the loop, on its wake-up).
    // Tasks they queue wait for the next wake-up.
    void drain();
    // Posts a wake-up when tasks wait: modal loops (moving, sizing, menus)
    // drop thread messages, so one posted meanwhile may be lost.
    void wake();
    // Drops what is queued and every later task.
    void close();

private:
    std::mutex lock_;  // guards queue_, draining_ and closed_; held only to append or take
    std::vector<std::function<void()>> queue_;
    int draining_ = 0;  // drains running tasks taken from the queue (a task may run the loop)
    bool closed_ = false;
    unsigned long thread_ = 0;
};

}  // namespace zelq::webview
