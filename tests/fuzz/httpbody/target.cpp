// An HTTP answer's body as the update download reads it: the framing decided
// from the status and the server's three headers, the encoded bytes read in
// random pieces until the connection ends (maybe early), gzip decoded when
// the framing says so, and the size cap applied to what is decoded:
// - an announced length is only ever a plain decimal Content-Length of an
//   answer that has a body and no transfer coding, and equals it;
// - no more than the cap is ever taken;
// - a whole body, framed as it was sent and within the cap, gives exactly
//   the payload; one over the cap is "download too large";
// - a connection that ends before the announced length never passes;
// - every failure is one of "unexpected EOF", "gzip: ..." and
//   "download too large: ...".
// Input: "|STATUS|CONTENT-LENGTH|TRANSFER-ENCODING|CONTENT-ENCODING|PAYLOAD|CONTROL";
// a header given as "~" is absent; CONTROL's bytes pick the cap, where the
// connection ends, whether the payload is sent gzip-encoded, and a seed.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz.h"
#include "gzip_member.h"
#include "core/gzip.h"
#include "core/httpbody.h"

namespace {

using zelq::Result;

std::optional<std::string_view> headerPart(const std::vector<std::string_view>& parts, size_t i) {
    if (i >= parts.size() || parts[i] == "~") return std::nullopt;
    return parts[i];
}

bool plainDigits(std::string_view v) {
    return !v.empty() && v.size() <= 19 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool expectedFailure(const zelq::Error& e) {
    const std::string& m = e.message();
    return m == "unexpected EOF" || m.starts_with("gzip: ") || m.starts_with("download too large: more than ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parts = fuzz::split(fuzz::text(data, size));
    if (parts.size() < 6) return 0;
    int status = 0;
    for (char c : parts[0].substr(0, 3)) status = c >= '0' && c <= '9' ? status * 10 + (c - '0') : status;
    auto contentLength = headerPart(parts, 1), transferEncoding = headerPart(parts, 2),
         contentEncoding = headerPart(parts, 3);
    std::string_view payload = parts[4], control = parts[5];
    auto at = [&](size_t i) { return i < control.size() ? uint8_t(control[i]) : uint8_t(0); };

    zelq::BodyFraming framing = zelq::bodyFraming(status, contentLength, transferEncoding, contentEncoding);

    // The framing.
    bool hasBody = !(status / 100 == 1 || status == 204 || status == 304);
    std::string_view trimmedLength = contentLength ? zelq::trimHeaderSpace(*contentLength) : std::string_view();
    bool lengthCounts = hasBody && !transferEncoding && contentLength && plainDigits(trimmedLength);
    fuzz::check(framing.length.has_value() == lengthCounts, "a length counts only when plain and framed",
                {parts[0], contentLength.value_or("~"), transferEncoding.value_or("~")});
    if (framing.length)
        fuzz::check(*framing.length == std::stoull(std::string(trimmedLength)), "the announced length is the header's number",
                    {trimmedLength});
    fuzz::check(framing.gzip == (contentEncoding && lower(zelq::trimHeaderSpace(*contentEncoding)) == "gzip"),
                "gzip exactly when the coding says gzip", {contentEncoding.value_or("~")});

    // The body as sent, maybe cut short.
    bool sentGzip = at(2) & 1;
    std::string wire = sentGzip ? fuzz::gzipMember(payload, 6) : std::string(payload);
    size_t cut = at(1) == 0 ? wire.size() : std::min<size_t>(wire.size(), at(1) % (wire.size() + 1));
    uint64_t cap = at(0) == 0 ? UINT64_MAX : at(0) % (payload.size() + 3);
    uint64_t seed = at(3) | uint64_t(at(4)) << 8;

    size_t pos = 0;
    bool ended = false;
    uint64_t received = 0;
    auto raw = [&](std::span<char> buf) -> Result<size_t> {
        if (ended) return size_t(0);
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        size_t n = std::min({buf.size(), cut - pos, size_t(1 + (seed >> 33) % 700)});
        if (n == 0) {
            ended = true;
            ZELQ_TRY(zelq::bodyEnded(framing, received));
            return size_t(0);
        }
        std::memcpy(buf.data(), wire.data() + pos, n);
        pos += n;
        received += n;
        return n;
    };
    std::unique_ptr<zelq::GzipDecoder> decoder;
    if (framing.gzip) decoder = std::move(*zelq::GzipDecoder::start());

    std::string taken;
    std::vector<char> chunk(4096);
    auto whole = [&]() -> Result<void> {
        for (;;) {
            size_t n = ZELQ_TRY(decoder ? decoder->read(chunk, raw) : raw(chunk));
            if (n == 0) return {};
            ZELQ_TRY(zelq::withinCap(taken.size(), n, cap));
            taken.append(chunk.data(), n);
        }
    }();

    fuzz::check(taken.size() <= cap, "no more than the cap is taken");
    if (!whole) fuzz::check(expectedFailure(whole.error()), "every failure is a framing, gzip or size error",
                            {whole.error().message()});
    if (framing.length && cut < *framing.length)
        fuzz::check(!whole, "a body that ends before its announced length never passes", {payload});
    if (whole && !framing.gzip) fuzz::check(taken == std::string_view(wire).substr(0, cut), "a plain body is the bytes sent");
    bool sentWhole = cut == wire.size() && (!framing.length || *framing.length <= wire.size());
    if (sentWhole && framing.gzip == sentGzip) {
        if (payload.size() <= cap)
            fuzz::check(whole && taken == payload, "a whole body within the cap is the payload",
                        {payload, whole ? taken : whole.error().message()});
        else
            fuzz::check(!whole && whole.error().message().starts_with("download too large"),
                        "a whole body over the cap is too large", {payload});
    }
    return 0;
}
