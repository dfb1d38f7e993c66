#pragma once
// One owner for every resource the adapters hold: a value, the value that
// means "none", and the function that gives it back. Move-only; the value is
// given back once, when its owner goes or is reset, on every path.
#include <type_traits>
#include <utility>

namespace zelq::sys {

template <class T, auto Close, T Invalid = T{}>
class Owner {
public:
    Owner() = default;
    explicit Owner(T value) : value_(value) {}
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    Owner(Owner&& o) noexcept : value_(o.release()) {}
    Owner& operator=(Owner&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~Owner() { reset(); }

    T get() const { return value_; }
    explicit operator bool() const { return !(value_ == Invalid); }
    // For an owned object, as through a pointer that owns it.
    T operator->() const
        requires std::is_pointer_v<T>
    {
        return value_;
    }
    auto& operator*() const
        requires std::is_pointer_v<T>
    {
        return *value_;
    }
    // Gives up ownership: the caller gives the value back.
    [[nodiscard]] T release() { return std::exchange(value_, Invalid); }
    // For a call that gives the value through an out-parameter: what is held
    // is given back first, and the call writes straight into the owner.
    [[nodiscard]] T* put() {
        reset();
        return &value_;
    }
    // Gives back what is held (if anything) and holds `value` instead.
    void reset(T value = Invalid) {
        T old = std::exchange(value_, value);
        if (!(old == Invalid)) Close(old);
    }

private:
    T value_ = Invalid;
};

// Runs `f` when it goes, on every path, unless run before by now() or
// dismissed.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { now(); }
    void now() {
        if (std::exchange(armed_, false)) f_();
    }
    void dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

template <class F>
[[nodiscard]] ScopeExit<F> scopeExit(F f) {
    return ScopeExit<F>(std::move(f));
}

}  // namespace zelq::sys
