// The event serialiser: any texts as keys and values give one compact JSON
// object, with the keys in byte order, that reads back to the same texts
// (bytes outside well-formed UTF-8 each read back as U+FFFD) and that is safe
// inside a script and inside HTML: no raw control byte, "<", ">", "&", U+2028
// or U+2029.
#include <map>
#include <optional>

#include "fuzz.h"
#include "core/json.h"
#include "core/pagebridge.h"

namespace {

// Reads one JSON string at s[i] accepting only the escapes the writer is meant
// to use; nullopt on anything else.
std::optional<std::string> readString(std::string_view s, size_t& i) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    ++i;
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;  // upper-case hex is not what the writer uses
    };
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size()) return std::nullopt;
        char e = s[i++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            if (i + 4 > s.size()) return std::nullopt;
            uint32_t cp = 0;
            for (int k = 0; k < 4; ++k) {
                int h = hex(s[i + k]);
                if (h < 0) return std::nullopt;
                cp = cp * 16 + uint32_t(h);
            }
            i += 4;
            bool single = cp < 0x20 || cp == '<' || cp == '>' || cp == '&';
            if (!single && cp != 0x2028 && cp != 0x2029 && cp != 0xFFFD) return std::nullopt;
            // A short form exists for these; the writer must use it.
            if (cp == '\b' || cp == '\f' || cp == '\n' || cp == '\r' || cp == '\t') return std::nullopt;
            fuzz::appendUtf8(out, cp);
            break;
        }
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parts = fuzz::split(fuzz::text(data, size));
    zelq::Event event;
    for (size_t k = 0; k + 1 < parts.size(); k += 2) event[std::string(parts[k])] = std::string(parts[k + 1]);
    if (parts.size() % 2 == 1) event["error"] = std::string(parts.back());

    std::string json = zelq::eventJson(event);
    fuzz::check(fuzz::validUtf8(json), "the serialised record is well-formed UTF-8", {json});
    for (size_t i = 0; i < json.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(json[i]);
        fuzz::check(c >= 0x20 && c != '<' && c != '>' && c != '&', "no raw control byte, <, > or &", {json});
        fuzz::check(json.compare(i, 3, "\xE2\x80\xA8") != 0 && json.compare(i, 3, "\xE2\x80\xA9") != 0,
                    "no raw U+2028 or U+2029", {json});
    }

    // Read back with a strict reader of its own: {"k":"v",...}, keys ascending.
    size_t i = 0;
    fuzz::check(json.starts_with('{'), "an object", {json});
    ++i;
    auto want = event.begin();
    while (want != event.end()) {
        if (want != event.begin()) {
            fuzz::check(i < json.size() && json[i] == ',', "pairs joined by a comma", {json});
            ++i;
        }
        auto key = readString(json, i);
        fuzz::check(key && i < json.size() && json[i] == ':', "a key and a colon", {json});
        ++i;
        auto value = readString(json, i);
        fuzz::check(value.has_value(), "a value", {json});
        fuzz::check(*key == fuzz::sanitised(want->first), "keys read back, in byte order", {json, want->first, *key});
        fuzz::check(*value == fuzz::sanitised(want->second), "values read back", {json, want->second, *value});
        ++want;
    }
    fuzz::check(i + 1 == json.size() && json[i] == '}', "nothing after the last pair", {json});

    // The program's own reader agrees.
    auto parsed = zelq::json::parse(json);
    fuzz::check(parsed && parsed->kind == zelq::json::Kind::object && parsed->members.size() == event.size(),
                "the JSON reader reads the record", {json});

    std::string script = zelq::eventScript(json);
    fuzz::check(script == "window.__zelq_vpn_event && window.__zelq_vpn_event(" + json + ")",
                "the event script wraps the record unchanged", {script});
    return 0;
}
