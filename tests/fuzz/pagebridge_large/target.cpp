// Page messages of any size, up to several megabytes: whatever a web page
// posts, the bridge's reader takes no more memory than a call can need.
// - A message over the size limit is dropped before a byte of it is read:
//   nothing allocated, no reply, no handler.
// - A message from a foreign document costs no more than its call id.
// - Any other message costs a bounded amount, whatever its shape.
// Input: a control byte (bit 0: the portal's document; the rest: how often
// the middle piece is repeated), then "|head|middle|tail", or the message as
// it is when it has no such pieces.
#include <algorithm>

#include "fuzz.h"
#include "core/pagebridge.h"
#include "tests/support/counting_new.h"

using counting_new::allocated;
using counting_new::counting;

namespace {

constexpr size_t maxBuilt = 8u << 20;

std::string message(std::string_view input) {
    unsigned repeat = static_cast<unsigned char>(input[0]) >> 1;
    auto parts = fuzz::split(input.substr(1));
    if (parts.size() < 3) return std::string(input.substr(1));
    std::string_view middle = parts[1];
    // Up to 127^2 * 512 copies, no more than maxBuilt bytes.
    size_t copies = size_t(repeat) * repeat * 512;
    if (!middle.empty()) copies = std::min(copies, maxBuilt / middle.size());
    std::string out(parts[0]);
    out.reserve(parts[0].size() + copies * middle.size() + input.size());
    for (size_t i = 0; i < copies; ++i) out += middle;
    // The tail runs to the end of the input, separators and all.
    out += input.substr(1 + 1 + parts[0].size() + 1 + parts[1].size() + 1);
    return out;
}

// Where the message's second JSON string literal ends (the id's value when
// it opens with {"id":"...), or its length when it has no second one: the
// most a reader of the leading id may look at.
size_t leadingLiterals(std::string_view text) {
    size_t i = 0;
    for (int literal = 0; literal < 2; ++literal) {
        i = text.find('"', i);
        if (i == std::string_view::npos) return text.size();
        for (++i; i < text.size() && text[i] != '"'; ++i)
            if (text[i] == '\\') ++i;
        if (i >= text.size()) return text.size();
        ++i;
    }
    return i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::text(data, size);
    if (input.empty()) return 0;
    bool allowed = input[0] & 1;
    std::string text = message(input);

    size_t calls = 0;
    auto count = [&calls](std::vector<std::string>) {
        ++calls;
        return std::string("started");
    };
    const zelq::PageFunction functions[] = {
        {"__zelq_vpn_connect", 1, count}, {"__zelq_vpn_disconnect", 0, count}, {"__zelq_update", 1, count}};

    allocated = 0;
    counting = true;
    auto reply = zelq::answerPageCall(functions, allowed, text);
    counting = false;
    size_t took = allocated;

    std::string_view shown = std::string_view(text).substr(0, 200);
    if (text.size() > zelq::maxMessageBytes) {
        fuzz::check(!reply && calls == 0 && took == 0, "a message over the limit is dropped unread", {shown});
        return 0;
    }
    if (!allowed) {
        fuzz::check(calls == 0, "no handler runs for a refused origin", {shown});
        fuzz::check(!reply || reply->value == zelq::refusedOrigin, "a refused origin gets the refusal", {shown});
        // The id's text as it grows while read (a raw byte decodes to three
        // at most, and the text doubles as it grows), a parse error when it
        // does not decode, and the refusal.
        fuzz::check(took <= 12 * leadingLiterals(text) + 256, "a refused origin costs no more than its call id",
                    {shown});
        return 0;
    }
    // A call within the limits: its texts are copied a few times over (the
    // reader's value, the handler's arguments, the reply), its values are few.
    fuzz::check(took <= 8 * zelq::maxMessageBytes + 256 * 1024, "a call costs a bounded amount", {shown});
    fuzz::check(calls <= 1, "one handler at most per call", {shown});
    return 0;
}
