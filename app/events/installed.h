#pragma once
// Settings of the program that any thread may replace and read: the event
// channel, the task starter, and the settings only tests change.
#include <mutex>
#include <utility>

namespace zelq {

template <class T>
class Installed {
public:
    void set(T value) {
        std::lock_guard hold(lock_);
        value_ = std::move(value);
    }
    // A copy: the caller uses it without holding anything.
    T get() const {
        std::lock_guard hold(lock_);
        return value_;
    }

private:
    mutable std::mutex lock_;
    T value_{};
};

// The one installed value of type T, made on first use: a setting may be
// installed before main starts (by a test's static set-up).
template <class T>
Installed<T>& installed() {
    static Installed<T> value;
    return value;
}

}  // namespace zelq
