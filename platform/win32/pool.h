#pragma once
// Background work on the system thread pool.
#include <functional>

#include "core/error.h"

namespace zelq::pool {

// Runs work on a thread of the system pool, marked as running long so that
// blocking work (child processes, pauses, downloads) makes the pool grow
// instead of holding up other work. When the pool refuses it, work is not
// run and the error says why.
[[nodiscard]] Result<void> submit(std::function<void()> work);

}  // namespace zelq::pool
