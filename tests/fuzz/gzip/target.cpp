// The gzip decoder of HTTP bodies. Its inflate is zlib's own, so the decoder
// is compared with itself under stress, over gzip members that zlib writes:
// - fed and drained in random pieces it gives the bytes of a one-shot decode,
//   which are the bytes compressed; several members make one body;
// - a stream cut inside a member fails with "unexpected EOF", one cut between
//   members gives the members before the cut;
// - a flipped byte fails cleanly ("unexpected EOF" or "gzip: ...") or gives
//   the same bytes (the header fields that carry no data); only a flipped
//   flag byte may frame another valid stream, which no decoder can tell;
// - an error of the source comes through as it is;
// - and the raw input, decoded as a body, ends cleanly one way or the other.
// Input: a byte of level and member count, eight bytes of seed, the payload.
#include <algorithm>
#include <cstring>

#include "fuzz.h"
#include "gzip_member.h"
#include "core/gzip.h"

namespace {

using zelq::Result;
using zelq::GzipDecoder;

struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
};

enum class Feed { oneShot, pieces };

// The whole body decoded; the source fails with "source broke" on its
// `failAt`-th call (counting from 0) when failAt is set.
Result<std::string> decodeAll(std::string_view stream, Feed feed, Rng& rng, int failAt = -1) {
    auto decoder = ZELQ_TRY(GzipDecoder::start());
    size_t pos = 0;
    int calls = 0;
    GzipDecoder::Source source = [&](std::span<char> buf) -> Result<size_t> {
        if (calls++ == failAt) return zelq::fail("source broke");
        size_t n = std::min(buf.size(), stream.size() - pos);
        if (feed == Feed::pieces) n = std::min(n, rng.below(4) ? 1 + rng.below(64) : 1 + rng.below(70000));
        std::memcpy(buf.data(), stream.data() + pos, n);
        pos += n;
        return n;
    };
    std::string out;
    std::vector<char> buf(1 << 16);
    for (;;) {
        size_t room = feed == Feed::oneShot ? buf.size() : 1 + rng.below(rng.below(2) ? 16 : 40000);
        size_t n = ZELQ_TRY(decoder->read(std::span<char>(buf.data(), room), source));
        if (n == 0) return out;
        fuzz::check(n <= room, "a read fills no more than its buffer");
        out.append(buf.data(), n);
        // A small input may be a large body; enough of it has been seen.
        if (out.size() > (1u << 20)) return zelq::fail("test: body too large");
    }
}

bool cleanFailure(const zelq::Error& e) {
    return e.message() == "unexpected EOF" || e.message().starts_with("gzip: ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::text(data, size);
    Rng rng{0x5EED};

    // The input itself as a body: whatever it holds, the decode ends cleanly.
    if (auto raw = decodeAll(input, Feed::pieces, rng); !raw)
        fuzz::check(cleanFailure(raw.error()) || raw.error().message() == "test: body too large",
                    "any body decodes or fails with a gzip error", {input, raw.error().message()});

    if (size < 9) return 0;
    int level = data[0] % 10;
    size_t members = 1 + (data[0] / 10) % 4;
    uint64_t seed = 0;
    for (int i = 1; i < 9; ++i) seed = seed << 8 | data[i];
    rng = Rng{seed};
    std::string_view payload = input.substr(9);

    // Members of random lengths (some empty) that together hold the payload.
    std::string stream;
    std::vector<size_t> ends;  // where each member ends in the stream
    size_t taken = 0;
    for (size_t m = 0; m < members; ++m) {
        size_t len = m + 1 == members ? payload.size() - taken : rng.below(payload.size() - taken + 1);
        stream += fuzz::gzipMember(payload.substr(taken, len), level);
        taken += len;
        ends.push_back(stream.size());
    }

    auto whole = decodeAll(stream, Feed::oneShot, rng);
    fuzz::check(whole && *whole == payload, "a one-shot decode gives the bytes compressed", {payload});
    auto pieces = decodeAll(stream, Feed::pieces, rng);
    fuzz::check(pieces && *pieces == payload, "a decode in random pieces gives the same bytes", {payload});

    // Cut short.
    size_t cut = 1 + rng.below(stream.size() - 1);
    auto shortened = decodeAll(std::string_view(stream).substr(0, cut), Feed::pieces, rng);
    if (auto end = std::ranges::find(ends, cut); end != ends.end()) {
        fuzz::check(shortened && payload.starts_with(*shortened), "a cut between members gives the members before it",
                    {payload});
    } else {
        fuzz::check(!shortened && shortened.error().message() == "unexpected EOF",
                    "a cut inside a member is \"unexpected EOF\"", {payload, shortened ? "" : shortened.error().message()});
    }

    // One byte flipped.
    std::string flipped = stream;
    size_t at = rng.below(flipped.size());
    flipped[at] = char(flipped[at] ^ (1 + rng.below(255)));
    auto bent = decodeAll(flipped, Feed::pieces, rng);
    // A member's flag byte is not covered by its check value: a flipped flag
    // can frame the bytes as another valid stream (an extra field that
    // swallows the rest of a member lands on the next one's data).
    bool flag = at == 3 || std::ranges::find(ends, at - 3) != ends.end();
    fuzz::check(bent ? *bent == payload || flag : cleanFailure(bent.error()),
                "a flipped byte fails cleanly or changes no data", {payload, bent ? *bent : bent.error().message()});

    // The source's own error.
    int failAt = int(rng.below(8));
    auto broken = decodeAll(stream, Feed::pieces, rng, failAt);
    fuzz::check(broken ? *broken == payload : broken.error().message() == "source broke",
                "an error of the source comes through as it is", {payload});
    return 0;
}
