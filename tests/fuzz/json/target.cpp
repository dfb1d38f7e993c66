// The JSON reader: any bytes give a value or an error, never a crash or a
// stack overflow. A value holds only well-formed UTF-8 texts; written out
// again (by a writer of this target's own, with every non-ASCII character as a
// \u escape) it reads back to the same tree; and each of its texts passes
// through the program's quoting unchanged.
#include "fuzz.h"
#include "core/json.h"

namespace {

using zelq::json::Kind;
using zelq::json::Value;

void writeString(std::string_view s, std::string& out) {
    char buf[16];
    out += '"';
    for (size_t i = 0; i < s.size();) {
        auto d = fuzz::decodeUtf8(s, i);
        i += d.length;
        if (d.cp == '"' || d.cp == '\\') {
            out += '\\';
            out += char(d.cp);
        } else if (d.cp >= 0x20 && d.cp < 0x7F) {
            out += char(d.cp);
        } else if (d.cp < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(d.cp));
            out += buf;
        } else {
            uint32_t v = d.cp - 0x10000;
            std::snprintf(buf, sizeof buf, "\\u%04x\\u%04X", unsigned(0xD800 + (v >> 10)), unsigned(0xDC00 + (v & 0x3FF)));
            out += buf;
        }
    }
    out += '"';
}

void write(const Value& v, std::string& out) {
    switch (v.kind) {
    case Kind::null: out += "null"; break;
    case Kind::boolean: out += v.boolean ? "true" : "false"; break;
    case Kind::number: out += v.text; break;
    case Kind::string: writeString(v.text, out); break;
    case Kind::array:
        out += "[ ";
        for (size_t k = 0; k < v.items.size(); ++k) {
            if (k) out += ",\n";
            write(v.items[k], out);
        }
        out += ']';
        break;
    case Kind::object:
        out += '{';
        for (size_t k = 0; k < v.members.size(); ++k) {
            if (k) out += ',';
            writeString(v.members[k].first, out);
            out += "\t:";
            write(v.members[k].second, out);
        }
        out += " }";
        break;
    }
}

bool same(const Value& a, const Value& b) {
    if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text || a.items.size() != b.items.size() ||
        a.members.size() != b.members.size())
        return false;
    for (size_t k = 0; k < a.items.size(); ++k)
        if (!same(a.items[k], b.items[k])) return false;
    for (size_t k = 0; k < a.members.size(); ++k)
        if (a.members[k].first != b.members[k].first || !same(a.members[k].second, b.members[k].second)) return false;
    return true;
}

void checkTexts(const Value& v, std::string_view input) {
    auto quoteRoundTrip = [&](const std::string& s) {
        fuzz::check(fuzz::validUtf8(s), "texts are well-formed UTF-8", {input, s});
        auto back = zelq::json::parse(zelq::json::stringLiteral(s));
        fuzz::check(back && back->kind == Kind::string && back->text == s, "quote reads back unchanged",
                    {input, s, zelq::json::stringLiteral(s)});
    };
    if (v.kind == Kind::string) quoteRoundTrip(v.text);
    if (v.kind == Kind::number)
        fuzz::check(!v.text.empty() && input.find(v.text) != std::string_view::npos, "a number as written", {input, v.text});
    for (const auto& item : v.items) checkTexts(item, input);
    for (const auto& [key, value] : v.members) {
        quoteRoundTrip(key);
        checkTexts(value, input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::text(data, size);
    auto value = zelq::json::parse(input);
    if (!value) {
        fuzz::check(value.error().message().starts_with("json: "), "errors name the decoder", {input, value.error().message()});
        return 0;
    }
    checkTexts(*value, input);
    std::string again;
    write(*value, again);
    auto back = zelq::json::parse(again);
    fuzz::check(back.has_value(), "a value written out reads again", {input, again});
    fuzz::check(same(*value, *back), "a value written out reads back the same", {input, again});
    // member() finds the last of equal keys.
    if (value->kind == Kind::object && !value->members.empty()) {
        const auto& key = value->members.front().first;
        const Value* found = zelq::json::member(*value, key);
        const Value* last = nullptr;
        for (const auto& [k, v] : value->members)
            if (k == key) last = &v;
        fuzz::check(found == last, "member gives the last of equal keys", {input});
    }
    return 0;
}
