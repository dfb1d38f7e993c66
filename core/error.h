#pragma once
// Failures travel as values: a message plus an optional cause that stays
// reachable, so callers can inspect what went wrong below them.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zelq {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    const std::string& message() const { return message_; }
    // The wrapped error, or null for an error built from a format.
    const Error* cause() const { return cause_.get(); }
    // A code the platform layer attaches to system failures (0 when none).
    unsigned long code() const { return code_; }

    static Error withCode(std::string message, unsigned long code) {
        Error e(std::move(message));
        e.code_ = code;
        return e;
    }

private:
    friend Error wrap(Error cause, std::string_view context);

    std::string message_;
    std::shared_ptr<const Error> cause_;
    unsigned long code_ = 0;
};

// A value or the error that kept it from being made. Dropping one unread is
// a compile-time warning: a failure nobody looked at is a failure lost.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

public:
    using Base::Base;
    Result(Base b) : Base(std::move(b)) {}
};

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// "context: cause", keeping the cause and its code.
inline Error wrap(Error cause, std::string_view context) {
    Error e(std::string(context) + ": " + cause.message());
    e.code_ = cause.code_;
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

}  // namespace zelq

// Early return on failure, in the spirit of TRY(...): evaluates a Result and
// either yields its value or returns its error from the enclosing function.
#define ZELQ_TRY(expr)                                                    \
    ({                                                                    \
        auto&& zelq_try_r_ = (expr);                                      \
        if (!zelq_try_r_) return ::zelq::fail(std::move(zelq_try_r_).error()); \
        std::move(zelq_try_r_).value();                                   \
    })
