#include "platform/win32/pool.h"

#include <windows.h>

#include <memory>

#include "platform/win32/sys.h"

namespace zelq::pool {
namespace {

void CALLBACK runWork(PTP_CALLBACK_INSTANCE, PVOID context) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(context));
    (*work)();
}

// The process's default pool, with callbacks that may block for long.
PTP_CALLBACK_ENVIRON longRunning() {
    static TP_CALLBACK_ENVIRON environment = [] {
        TP_CALLBACK_ENVIRON e;
        InitializeThreadpoolEnvironment(&e);
        SetThreadpoolCallbackRunsLong(&e);
        return e;
    }();
    return &environment;
}

}  // namespace

Result<void> submit(std::function<void()> work) {
    auto task = std::make_unique<std::function<void()>>(std::move(work));
    if (!TrySubmitThreadpoolCallback(runWork, task.get(), longRunning())) return fail(sys::lastError("start task"));
    task.release();  // the callback owns it now
    return {};
}

}  // namespace zelq::pool
