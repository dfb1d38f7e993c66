#pragma once
// A gzip body decoded while it is read (zlib, linked in). Plain logic: the
// HTTP client reads its gzip answers through it.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>

#include "core/error.h"

namespace zelq {

class GzipDecoder {
public:
    // Fills buf (not empty) with encoded bytes; 0 at the end of the body.
    using Source = std::function<Result<std::size_t>(std::span<char> buf)>;

    // "gzip: cannot start decoder" when zlib cannot.
    [[nodiscard]] static Result<std::unique_ptr<GzipDecoder>> start();
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Decoded bytes into buf (not empty), pulling encoded ones from source as
    // needed; 0 once the body has ended. Concatenated members are one body.
    // A body that ends inside a member is "unexpected EOF", bad data
    // "gzip: reason"; errors of source come through as they are.
    [[nodiscard]] Result<std::size_t> read(std::span<char> buf, const Source& source);

private:
    struct State;
    explicit GzipDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zelq
