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
    // Gives back what is held (if anything) and holds `value` instead.
    void reset(T value = Invalid) {
        T old = std::exchange(value_, value);
        if (!(old == Invalid)) Close(old);
    }

private:
    T value_ = Invalid;
};

}  // namespace zelq::sys
