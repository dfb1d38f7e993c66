#pragma once
// The little JSON the program speaks: writing string maps that end up inside
// page scripts, and reading the small requests the page posts.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace zelq::json {

// A JSON string literal for UTF-8 text that is also safe inside a script:
// "<", ">", "&", U+2028 and U+2029 are escaped, and each byte that is not part
// of valid UTF-8 becomes \ufffd.
std::string stringLiteral(std::string_view text);

// A compact object with the keys in ascending byte order.
std::string object(const std::map<std::string, std::string>& pairs);

enum class Kind { null, boolean, number, string, array, object };

struct Value {
    Kind kind = Kind::null;
    bool boolean = false;
    std::string text;  // a string's UTF-8 value, or a number as written
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;  // in the order written
};

// Strict RFC 8259 text, one value with optional white space around it.
// Invalid UTF-8 and lone surrogate escapes inside strings become U+FFFD.
Result<Value> parse(std::string_view text);

// "null", "bool", "number", "string", "array" or "object".
std::string_view kindName(Kind kind);

// The last member of an object with this key, or null.
const Value* member(const Value& object, std::string_view key);

}  // namespace zelq::json
