#include "core/httpbody.h"

#include <algorithm>
#include <string>

#include "core/text.h"

namespace zelq {

std::string_view trimHeaderSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

BodyFraming bodyFraming(int status, std::optional<std::string_view> contentLength,
                        std::optional<std::string_view> transferEncoding,
                        std::optional<std::string_view> contentEncoding) {
    BodyFraming f;
    bool hasBody = !(status / 100 == 1 || status == 204 || status == 304);
    if (hasBody && !transferEncoding && contentLength) {
        std::string_view v = trimHeaderSpace(*contentLength);
        // At most 19 digits: every such number fits 64 bits.
        if (!v.empty() && v.size() < 20 && std::all_of(v.begin(), v.end(), isDigit)) {
            uint64_t n = 0;
            for (char c : v) n = n * 10 + uint64_t(c - '0');
            f.length = n;
        }
    }
    f.gzip = contentEncoding && lowerAscii(trimHeaderSpace(*contentEncoding)) == "gzip";
    return f;
}

Result<void> bodyEnded(const BodyFraming& framing, uint64_t received) {
    if (framing.length && received < *framing.length) return fail("unexpected EOF");
    return {};
}

Result<void> withinCap(uint64_t taken, size_t more, uint64_t maxBytes) {
    if (taken > maxBytes || more > maxBytes - taken)
        return fail("download too large: more than " + std::to_string(maxBytes) + " bytes");
    return {};
}

}  // namespace zelq
