#pragma once
// Owner of a kernel handle: closed once, on every path.
#include <windows.h>

#include <utility>

namespace zelq::sys {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // Closes now; the result is CloseHandle's, for callers that report a failed close.
    bool close() { return !h_ || CloseHandle(std::exchange(h_, nullptr)); }
    void reset() { close(); }
    // Gives up ownership: the caller closes it.
    HANDLE release() { return std::exchange(h_, nullptr); }

private:
    HANDLE h_ = nullptr;
};

}  // namespace zelq::sys
