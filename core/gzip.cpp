#include "core/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zelq {

// zlib keeps a pointer back to its z_stream: the state never moves.
struct GzipDecoder::State {
    z_stream zs{};
    bool inflating = false;      // zs initialised
    bool memberStarted = false;  // bytes of the current member were fed
    bool memberDone = false;     // the current member ended
    std::vector<unsigned char> raw = std::vector<unsigned char>(64 * 1024);

    ~State() {
        if (inflating) inflateEnd(&zs);
    }
};

GzipDecoder::GzipDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipDecoder::~GzipDecoder() = default;

Result<std::unique_ptr<GzipDecoder>> GzipDecoder::start() {
    auto state = std::make_unique<State>();
    // 16 + window bits: gzip framing only.
    if (inflateInit2(&state->zs, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot start decoder");
    state->inflating = true;
    return std::unique_ptr<GzipDecoder>(new GzipDecoder(std::move(state)));
}

Result<size_t> GzipDecoder::read(std::span<char> buf, const Source& source) {
    State& s = *state_;
    for (;;) {
        if (s.zs.avail_in == 0) {
            size_t n = ZELQ_TRY(source(std::span<char>(reinterpret_cast<char*>(s.raw.data()), s.raw.size())));
            if (n == 0) {
                // An empty body, or one that ends with a whole member, is complete.
                if (s.memberStarted && !s.memberDone) return fail("unexpected EOF");
                return 0;
            }
            s.zs.next_in = s.raw.data();
            s.zs.avail_in = uInt(n);
        }
        if (s.memberDone) {
            // Another member follows: gzip files may be concatenated.
            inflateReset(&s.zs);
            s.memberDone = false;
        }
        s.memberStarted = true;
        size_t room = std::min<size_t>(buf.size(), 1u << 30);
        s.zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        s.zs.avail_out = uInt(room);
        int rc = inflate(&s.zs, Z_NO_FLUSH);
        size_t produced = room - s.zs.avail_out;
        if (rc == Z_STREAM_END) {
            s.memberDone = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return fail(std::string("gzip: ") + (s.zs.msg ? s.zs.msg : "invalid data"));
        }
        if (produced > 0) return produced;
    }
}

}  // namespace zelq
