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
    // The innermost error of the chain (this one when nothing is wrapped).
    const Error& root() const { return cause_ ? cause_->root() : *this; }
    // A code the platform layer attaches to system failures (0 when none).
    unsigned long code() const { return code_; }

    static Error wrap(std::string_view context, Error cause) {
        Error e(std::string(context) + ": " + cause.message());
        e.code_ = cause.code_;
        e.cause_ = std::make_shared<const Error>(std::move(cause));
        return e;
    }
    static Error withCode(std::string message, unsigned long code) {
        Error e(std::move(message));
        e.code_ = code;
        return e;
    }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    unsigned long code_ = 0;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// "context: cause", keeping the cause.
inline Error wrap(Error cause, std::string_view context) {
    return Error::wrap(context, std::move(cause));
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
