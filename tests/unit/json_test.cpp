#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include "core/json.h"
#include "core/pagebridge.h"

using namespace zelq;

namespace {

struct QuoteCase {
    const char* name;
    std::string text;
    std::string json;
};

const QuoteCase quoteCases[] = {
    {"plain", "connect", R"("connect")"},
    {"empty", "", R"("")"},
    {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
    {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
    {"other controls as u00xx lower case", std::string("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
    {"delete is copied", "\x7f", "\"\x7f\""},
    {"markup characters", "<script>&</script>", R"("\u003cscript\u003e\u0026\u003c/script\u003e")"},
    {"slash is copied", "a/b", R"("a/b")"},
    {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
    {"other three-byte characters are copied", "\u2027\u202a\u20ac", "\"\u2027\u202a\u20ac\""},
    {"two and four byte characters are copied", "\u00e9\U0001F600\U0010FFFF", "\"\u00e9\U0001F600\U0010FFFF\""},
    {"replacement character is copied", "\uFFFD", "\"\uFFFD\""},
    {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
    {"overlong two-byte form, one per byte", "\xC0\xAF", R"("\ufffd\ufffd")"},
    {"overlong three-byte form", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
    {"overlong four-byte form", "\xF0\x80\x80\xAF", R"("\ufffd\ufffd\ufffd\ufffd")"},
    {"encoded high surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
    {"encoded low surrogate", "\xED\xBF\xBF", R"("\ufffd\ufffd\ufffd")"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
    {"bytes that never start a character", "\xF5\xFE\xFF", R"("\ufffd\ufffd\ufffd")"},
    {"sequence cut by the end", "ok\xE2\x82", R"("ok\ufffd\ufffd")"},
    {"sequence cut by an ASCII byte", "\xF0\x9F\x98" "A", R"("\ufffd\ufffd\ufffdA")"},
    {"separator cut short", "\xE2\x80", R"("\ufffd\ufffd")"},
};

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, WritesTheEscapedLiteral) { EXPECT_EQ(json::stringLiteral(GetParam().text), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(Cases, Quote, testing::ValuesIn(quoteCases), RowName());

// The pairs go in with status first and come out sorted by key, so the output doesn't depend on
// the order in which the caller lists them.
TEST(EventJson, KeysComeInByteOrderWithNoWhiteSpace) {
    Event e{{"status", "error"}, {"op", "connect"}, {"error", "empty config"}};
    EXPECT_EQ(eventJson(e), R"({"error":"empty config","op":"connect","status":"error"})");
    EXPECT_EQ(eventJson({{"op", "connect"}, {"status", "ok"}}), R"({"op":"connect","status":"ok"})");
    // Byte order: upper case before lower case, and bytes above 0x7f last.
    EXPECT_EQ(eventJson({{"\xC3\xA9", "1"}, {"b", "2"}, {"B", "3"}}), "{\"B\":\"3\",\"b\":\"2\",\"\xC3\xA9\":\"1\"}");
    EXPECT_EQ(eventJson({}), "{}");
}

TEST(EventJson, EscapesKeysAsWellAsValues) {
    EXPECT_EQ(eventJson({{"a<\"", "\n"}}), R"({"a\u003c\"":"\n"})");
}

TEST(EventJson, OperationRecordsCarryTheOpTheirStatusAndOnFailureTheWholeMessage) {
    EXPECT_EQ(eventJson(succeeded("connect")), R"({"op":"connect","status":"ok"})");
    // A wrapped error's record has the message with its context, not the cause's alone.
    Error e = wrap(Error::withCode("Access denied.", 5), "rename running exe");
    EXPECT_EQ(eventJson(failed("update", e)), R"({"error":"rename running exe: Access denied.","op":"update","status":"error"})");
}

// The && guard makes the script do nothing on a page that has not defined the receiver, where a
// bare call would throw.
TEST(EventScript, WrapsTheRecordForTheReceiver) {
    EXPECT_EQ(eventScript(R"({"op":"update","status":"ok"})"),
              R"(window.__zelq_vpn_event && window.__zelq_vpn_event({"op":"update","status":"ok"}))");
}

struct ParseCase {
    const char* name;
    std::string text;
    json::Kind kind;
    std::string value;  // string value or number text
};

const ParseCase parseCases[] = {
    {"null", "null", json::Kind::null, ""},
    {"true with white space", " \t\r\ntrue ", json::Kind::boolean, ""},
    {"integer", "-12", json::Kind::number, "-12"},
    {"fraction and exponent", "0.5e+3", json::Kind::number, "0.5e+3"},
    {"simple escapes", R"("\"\\\/\b\f\n\r\t")", json::Kind::string, "\"\\/\b\f\n\r\t"},
    {"unicode escape", R"("\u00e9\u20AC")", json::Kind::string, "\u00e9\u20ac"},
    {"surrogate pair", R"("\ud83d\ude00")", json::Kind::string, "\U0001F600"},
    {"lone high surrogate", R"("\ud83dx")", json::Kind::string, "\uFFFDx"},
    {"high surrogate before a non-surrogate escape", R"("\ud83d\u0041")", json::Kind::string, "\uFFFDA"},
    {"lone low surrogate", R"("\ude00")", json::Kind::string, "\uFFFD"},
    {"raw invalid byte becomes a replacement", "\"a\xFFz\"", json::Kind::string, "a\uFFFDz"},
    {"raw valid UTF-8 kept", "\"\u2028\U0001F600\"", json::Kind::string, "\u2028\U0001F600"},
};

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, ReadsTheValue) {
    auto v = json::parse(GetParam().text);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->kind, GetParam().kind);
    // Only strings and numbers are compared by text; for null and boolean rows the kind alone is
    // checked.
    if (v->kind == json::Kind::string || v->kind == json::Kind::number) {
        EXPECT_EQ(v->text, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Parse, testing::ValuesIn(parseCases), RowName());

TEST(Parse, ReadsNestedArraysAndObjects) {
    auto v = json::parse(R"({"id":"a.1","args":[null,"x",[1,{"k":false}]],"id":"a.2"})");
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_EQ(v->kind, json::Kind::object);
    // Lookup by key returns the last duplicate, here a.2 rather than a.1, and gives a null pointer
    // for an absent key, so callers must test the result before using it.
    EXPECT_EQ(json::member(*v, "id")->text, "a.2") << "a repeated key: the last one counts";
    const json::Value* args = json::member(*v, "args");
    ASSERT_NE(args, nullptr);
    ASSERT_EQ(args->items.size(), 3u);
    // Item 2 of args is the inner array [1,{"k":false}], and its item 1 is the object whose first
    // member is k.
    EXPECT_EQ(args->items[2].items[1].members[0].first, "k");
    EXPECT_EQ(json::member(*v, "missing"), nullptr);
}

struct BadCase {
    const char* name;
    std::string text;
    std::string message;
};

// Offsets count bytes from zero: in [1,] the stray bracket is at 3. Input that merely stops too
// soon gets the end-of-input message without an offset, so nul and [nux] fail differently. The 200
// open brackets are never closed either, so the depth limit has to trip before the parser reaches
// the end.
const BadCase badCases[] = {
    {"empty input", "", "json: unexpected end of input"},
    {"unclosed array", "[\"a\"", "json: unexpected end of input"},
    {"trailing comma", "[1,]", "json: invalid character ']' at offset 3"},
    {"single quotes", "['a']", "json: invalid character ''' at offset 1"},
    {"leading zero", "01", "json: invalid character '1' at offset 1"},
    {"bare minus", "-", "json: unexpected end of input"},
    {"fraction without digits", "1.e5", "json: invalid character 'e' at offset 2"},
    {"raw control character in string", "\"a\nb\"", "json: invalid byte 0x0a at offset 2"},
    {"unknown escape", R"("\x41")", "json: invalid character 'x' at offset 2"},
    {"short unicode escape", R"("\u12")", "json: invalid character '\"' at offset 5"},
    {"misspelt literal inside", "[nux]", "json: invalid character 'x' at offset 3"},
    {"second value", "null null", "json: invalid character 'n' at offset 5"},
    {"misspelt literal", "nul", "json: unexpected end of input"},
    {"unquoted key", "{a:1}", "json: invalid character 'a' at offset 1"},
    {"nesting past the limit", std::string(200, '['), "json: nesting too deep"},
};

class ParseFails : public testing::TestWithParam<BadCase> {};

TEST_P(ParseFails, WithAClearMessage) {
    auto v = json::parse(GetParam().text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseFails, testing::ValuesIn(badCases), RowName());

// The round trip holds for valid UTF-8 only, since the writer replaces bad bytes with U+FFFD. Keep
// this sample well formed when extending it.
TEST(Parse, ReadsBackWhatQuoteWrites) {
    std::string text = "q\" b\\ \b\f\n\r\t \x01 <>& \u2028\u2029 \u00e9\U0001F600";
    auto v = json::parse(json::stringLiteral(text));
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->text, text);
}

}  // namespace
