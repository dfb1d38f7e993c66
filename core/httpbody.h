#pragma once
// How an HTTP answer's body is read: its framing, decided from the status
// and three headers the server chose, and the bounds on what it may hold.
// WinHTTP undoes chunking itself; what is left is this decision.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace zelq {

// A header value without the spaces and tabs around it (HTTP's optional
// white space).
[[nodiscard]] std::string_view trimHeaderSpace(std::string_view value);

struct BodyFraming {
    // The length the server announced for the body as sent (encoded), when
    // one counts: the status has a body, it is not chunked, and
    // Content-Length is a plain decimal number.
    std::optional<uint64_t> length;
    bool gzip = false;  // Content-Encoding is gzip: decoded while read
};

// Each header's value, or nullopt when the answer has none.
[[nodiscard]] BodyFraming bodyFraming(int status, std::optional<std::string_view> contentLength,
                                      std::optional<std::string_view> transferEncoding,
                                      std::optional<std::string_view> contentEncoding);

// The connection has no more body bytes after `received` of them: an error
// ("unexpected EOF") when fewer came than were announced, since a
// connection closed early reads as a normal end.
[[nodiscard]] Result<void> bodyEnded(const BodyFraming& framing, uint64_t received);

// Whether `more` decoded bytes after `taken` keep a body within maxBytes;
// "download too large: more than MAX bytes" when not. Checked before the
// bytes go anywhere.
[[nodiscard]] Result<void> withinCap(uint64_t taken, size_t more, uint64_t maxBytes);

}  // namespace zelq
