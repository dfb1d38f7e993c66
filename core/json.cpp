#include "core/json.h"

#include <cstdint>
#include <optional>

#include "core/text.h"

namespace zelq::json {
namespace {

bool inRange(std::string_view s, size_t i, unsigned lo, unsigned hi) {
    if (i >= s.size()) return false;
    unsigned c = static_cast<unsigned char>(s[i]);
    return c >= lo && c <= hi;
}

constexpr uint32_t replacement = 0xFFFD;
// Deep enough for any request; keeps a hostile message from exhausting the stack.
constexpr int maxDepth = 100;

struct Parser {
    std::string_view s;
    size_t i = 0;

    std::unexpected<Error> unexpected() const {
        if (i >= s.size()) return fail("json: unexpected end of input");
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::string what;
        if (c >= 0x20 && c < 0x7F) {
            what = std::string("character '") + char(c) + "'";
        } else {
            what = "byte 0x";
            appendHexByte(what, c);
        }
        return fail("json: invalid " + what + " at offset " + std::to_string(i));
    }

    void skipSpace() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }

    // Stops at the first byte that differs, so the error points at it.
    bool take(std::string_view word) {
        for (char c : word) {
            if (i >= s.size() || s[i] != c) return false;
            ++i;
        }
        return true;
    }

    bool digits() {
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > start;
    }

    Result<Value> number() {
        size_t start = i;
        if (s[i] == '-') ++i;
        if (i < s.size() && s[i] == '0') {
            ++i;
        } else if (!inRange(s, i, '1', '9') || !digits()) {
            return unexpected();
        }
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!digits()) return unexpected();
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (!digits()) return unexpected();
        }
        Value v;
        v.kind = Kind::number;
        v.text = std::string(s.substr(start, i - start));
        return v;
    }

    std::optional<uint32_t> hex4() {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k, ++i) {
            if (i >= s.size()) return std::nullopt;
            int digit = hexDigitValue(s[i]);
            if (digit < 0) return std::nullopt;
            v = (v << 4) | uint32_t(digit);
        }
        return v;
    }

    Result<std::string> string() {
        ++i;  // opening quote
        std::string out;
        while (true) {
            if (i >= s.size()) return unexpected();
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return out;
            }
            if (c < 0x20) return unexpected();
            if (c == '\\') {
                ++i;
                if (i >= s.size()) return unexpected();
                char e = s[i++];
                switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto cp = hex4();
                    if (!cp) return unexpected();
                    if (*cp >= 0xD800 && *cp <= 0xDBFF && s.substr(i, 2) == "\\u") {
                        size_t mark = i;
                        i += 2;
                        auto low = hex4();
                        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                            appendUtf8(out, 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00));
                            break;
                        }
                        i = mark;  // not a pair: the next escape stands on its own
                    }
                    appendUtf8(out, *cp >= 0xD800 && *cp <= 0xDFFF ? replacement : *cp);
                    break;
                }
                default:
                    --i;
                    return unexpected();
                }
                continue;
            }
            size_t n = utf8Sequence(s, i);
            if (n == 0) {
                appendUtf8(out, replacement);
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
        }
    }

    Result<Value> value(int depth) {
        if (depth > maxDepth) return fail("json: nesting too deep");
        skipSpace();
        if (i >= s.size()) return unexpected();
        Value v;
        switch (s[i]) {
        case 'n':
            if (!take("null")) return unexpected();
            return v;
        case 't':
        case 'f':
            v.kind = Kind::boolean;
            v.boolean = s[i] == 't';
            if (!take(v.boolean ? "true" : "false")) return unexpected();
            return v;
        case '"':
            v.kind = Kind::string;
            v.text = ZELQ_TRY(string());
            return v;
        case '[':
            v.kind = Kind::array;
            ++i;
            skipSpace();
            if (i < s.size() && s[i] == ']') {
                ++i;
                return v;
            }
            while (true) {
                v.items.push_back(ZELQ_TRY(value(depth + 1)));
                skipSpace();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                } else if (i < s.size() && s[i] == ']') {
                    ++i;
                    return v;
                } else {
                    return unexpected();
                }
            }
        case '{':
            v.kind = Kind::object;
            ++i;
            skipSpace();
            if (i < s.size() && s[i] == '}') {
                ++i;
                return v;
            }
            while (true) {
                skipSpace();
                if (i >= s.size() || s[i] != '"') return unexpected();
                std::string key = ZELQ_TRY(string());
                skipSpace();
                if (i >= s.size() || s[i] != ':') return unexpected();
                ++i;
                v.members.emplace_back(std::move(key), ZELQ_TRY(value(depth + 1)));
                skipSpace();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                } else if (i < s.size() && s[i] == '}') {
                    ++i;
                    return v;
                } else {
                    return unexpected();
                }
            }
        default:
            if (s[i] == '-' || (s[i] >= '0' && s[i] <= '9')) return number();
            return unexpected();
        }
    }
};

}  // namespace

std::string stringLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // "<", ">" and "&" never appear raw, so the text cannot close a
                // <script> element or start markup wherever it is embedded.
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out += "\\u00";
                    appendHexByte(out, c);
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        size_t n = utf8Sequence(text, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
            // Line and paragraph separators end a line in older script engines.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 3;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    out += '"';
    return out;
}

std::string object(const std::map<std::string, std::string>& pairs) {
    // std::string orders like memcmp, that is by unsigned bytes.
    std::string out = "{";
    for (const auto& [key, value] : pairs) {
        if (out.size() > 1) out += ',';
        out += stringLiteral(key);
        out += ':';
        out += stringLiteral(value);
    }
    out += '}';
    return out;
}

Result<Value> parse(std::string_view text) {
    Parser p{text};
    Value v = ZELQ_TRY(p.value(0));
    p.skipSpace();
    if (p.i != text.size()) return p.unexpected();
    return v;
}

std::string_view kindName(Kind kind) {
    switch (kind) {
    case Kind::null: return "null";
    case Kind::boolean: return "bool";
    case Kind::number: return "number";
    case Kind::string: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
    }
    return "value";
}

const Value* member(const Value& object, std::string_view key) {
    const Value* found = nullptr;
    for (const auto& [k, v] : object.members)
        if (k == key) found = &v;
    return found;
}

}  // namespace zelq::json
