#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include <functional>
#include <string>
#include <vector>

#include "core/pagebridge.h"
#include "tests/support/counting_new.h"

using namespace zelq;

using counting_new::allocated;
using counting_new::counting;

namespace {

struct ArgsCase {
    const char* name;
    std::string args;  // the JSON array as posted
    size_t arity;
    std::vector<std::string> texts;  // when decoded
    // An empty error marks a row that must decode; any other text is the exact message expected,
    // and texts is then ignored.
    std::string error;               // otherwise
};

// The count is compared before any type: [1,2] against an arity of 1 reports the mismatch, not the
// number. Null is the one non-string value accepted, and it becomes an empty string.
const ArgsCase argsCases[] = {
    {"one string", R"(["[Interface]"])", 1, {"[Interface]"}, ""},
    {"null is the empty text", "[null]", 1, {""}, ""},
    {"no arguments for none", "[]", 0, {}, ""},
    {"missing argument", "[]", 1, {}, "function arguments mismatch"},
    {"one argument too many", R"(["a","b"])", 1, {}, "function arguments mismatch"},
    {"any argument for none", "[null]", 0, {}, "function arguments mismatch"},
    {"arity checked before types", "[1,2]", 1, {}, "function arguments mismatch"},
    {"number", "[42]", 1, {}, "json: cannot unmarshal number into string"},
    {"bool", "[true]", 1, {}, "json: cannot unmarshal bool into string"},
    {"object", R"([{"a":"b"}])", 1, {}, "json: cannot unmarshal object into string"},
    {"nested array", R"([["a"]])", 1, {}, "json: cannot unmarshal array into string"},
    {"text kept byte for byte", R"(["a\"\\\n\u2028<&>"])", 1, {"a\"\\\n\u2028<&>"}, ""},
};

class DecodeArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(DecodeArgs, TakesStringsAndNullOnlyInTheRightNumber) {
    const ArgsCase& c = GetParam();
    auto parsed = json::parse(c.args);
    // The sample itself must be valid JSON; stopping here keeps a typo in a row from being
    // mistaken for a decoding failure and guards the dereference below.
    ASSERT_TRUE(parsed) << parsed.error().message();
    auto texts = decodeArgs(parsed->items, c.arity);
    if (c.error.empty()) {
        ASSERT_TRUE(texts) << texts.error().message();
        EXPECT_EQ(*texts, c.texts);
    } else {
        ASSERT_FALSE(texts);
        EXPECT_EQ(texts.error().message(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeArgs, testing::ValuesIn(argsCases), RowName());

// Page functions that record what reached them.
struct Recorder {
    // One entry per handler run, each holding the decoded arguments, so the size of the outer
    // vector tells whether and how often a handler ran.
    std::vector<std::vector<std::string>> calls;
    std::vector<PageFunction> functions() {
        // The lambda captures this, so the Recorder must stay alive and must not be moved while
        // the returned functions are in use.
        auto record = [this](std::vector<std::string> args) {
            calls.push_back(std::move(args));
            return std::string("started");
        };
        return {{"__zelq_vpn_connect", 1, record}, {"__zelq_vpn_disconnect", 0, record}};
    }
};

struct CallCase {
    const char* name;
    bool originAllowed;
    std::string message;
    // False means no reply at all, in which case ok and value are not compared. A refused call has
    // answered true and ok false.
    bool answered;
    bool ok;
    std::string value;
    bool ran;
};

// A message without a string id is ignored, since there is nothing to address a reply to. Once an
// id is present, even a malformed call gets a failure answer, so the page's pending call can
// settle. The origin is judged before the arguments: a foreign page sending [1,2] is told about
// its origin, not about the arity.
const CallCase callCases[] = {
    {"call with a text starts the work", true, R"({"id":"k.1","name":"__zelq_vpn_connect","args":["x"]})", true, true,
     "started", true},
    {"call without arguments", true, R"({"id":"k.2","name":"__zelq_vpn_disconnect","args":[]})", true, true,
     "started", true},
    {"other origin is refused before anything else", false,
     R"({"id":"k.3","name":"__zelq_vpn_connect","args":["x"]})", true, false, "origin not allowed", false},
    {"other origin with bad arguments is still refused for its origin", false,
     R"({"id":"k.3","name":"__zelq_vpn_connect","args":[1,2]})", true, false, "origin not allowed", false},
    {"arity mismatch", true, R"({"id":"k.4","name":"__zelq_vpn_disconnect","args":["x"]})", true, false,
     "function arguments mismatch", false},
    {"number argument", true, R"({"id":"k.5","name":"__zelq_vpn_connect","args":[5]})", true, false,
     "json: cannot unmarshal number into string", false},
    {"unknown function", true, R"({"id":"k.6","name":"__zelq_nothing","args":[]})", true, false,
     "unknown function __zelq_nothing", false},
    {"args not an array", true, R"({"id":"k.7","name":"__zelq_vpn_connect","args":"x"})", true, false,
     "malformed call", false},
    {"name missing", true, R"({"id":"k.8","args":[]})", true, false, "malformed call", false},
    {"no id: not a bridge call", true, R"({"name":"__zelq_vpn_disconnect","args":[]})", false, false, "", false},
    {"numeric id: not a bridge call", true, R"({"id":1,"name":"__zelq_vpn_disconnect","args":[]})", false, false,
     "", false},
    {"a plain string message", true, R"("hello")", false, false, "", false},
    {"broken JSON", true, R"({"id":"k.9",)", false, false, "", false},
};

class AnswerPageCall : public testing::TestWithParam<CallCase> {};

TEST_P(AnswerPageCall, SettlesOrIgnoresTheMessage) {
    const CallCase& c = GetParam();
    Recorder r;
    auto fns = r.functions();
    auto reply = answerPageCall(fns, c.originAllowed, c.message);
    // This must be an assertion that stops the test, because the branch below relies on the reply
    // matching the row.
    ASSERT_EQ(reply.has_value(), c.answered);
    if (reply) {
        EXPECT_EQ(reply->ok, c.ok);
        EXPECT_EQ(reply->value, c.value);
        // A reply exists only for messages with a string id, so parsing again and looking up the
        // id succeed here. The temporary parse result lives until the whole comparison is done,
        // which keeps the looked-up pointer valid.
        EXPECT_EQ(reply->id, json::member(*json::parse(c.message), "id")->text);
    }
    // Refused and ignored messages must not have reached a handler, and an accepted one must have
    // run it exactly once.
    EXPECT_EQ(r.calls.size(), c.ran ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerPageCall, testing::ValuesIn(callCases), RowName());

// A call of __zelq_vpn_connect whose message is exactly `size` bytes long,
// made up by white space after the call.
std::string callOfSize(size_t size, std::string id = "s.1") {
    std::string call = R"({"id":")" + id + R"(","name":"__zelq_vpn_connect","args":["x"]})";
    call.insert(call.size() - 1, std::string(size - call.size(), ' '));
    return call;
}

// "0,0,...,0": `count` zeros.
std::string zeros(size_t count) {
    std::string out;
    out.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) out += i ? ",0" : "0";
    return out;
}

// A call whose single argument is an array of `count` zeros.
std::string callWithValues(size_t count, std::string id = "v.1") {
    return R"({"id":")" + id + R"(","name":"__zelq_vpn_connect","args":[[)" + zeros(count) + "]]}";
}

struct BoundCase {
    const char* name;
    bool originAllowed;
    std::string message;
    bool answered;
    std::string value;  // when answered
    bool ran;
};

const BoundCase boundCases[] = {
    {"a call at the size limit is answered", true, callOfSize(maxMessageBytes), true, "started", true},
    {"a call one byte over the size limit is dropped", true, callOfSize(maxMessageBytes + 1), false, "", false},
    {"a foreign call over the size limit is dropped", false, callOfSize(maxMessageBytes + 1), false, "", false},
    {"a foreign call at the size limit is refused", false, callOfSize(maxMessageBytes), true, "origin not allowed",
     false},
    {"a foreign call is refused on its id alone", false, R"({"id":"f.1", this is never read)", true,
     "origin not allowed", false},
    {"a foreign call whose id is escaped", false, R"( { "id" : "f.2" ,"name":"x"})", true,
     "origin not allowed", false},
    {"a foreign message with the id further on gets nothing", false,
     R"({"name":"__zelq_vpn_connect","id":"f.3","args":["x"]})", false, "", false},
    {"a foreign message with a numeric id gets nothing", false, R"({"id":3})", false, "", false},
    {"too many values are refused unread", true, callWithValues(maxCallValues), true, "malformed call", false},
    {"too many values without a leading id get nothing", true,
     R"({"name":"__zelq_vpn_connect","id":"v.2","args":[[)" + zeros(maxCallValues) + "]]}",
     false, "", false},
    {"values under the bound are read as usual", true, callWithValues(maxCallValues - 10), true,
     "json: cannot unmarshal array into string", false},
    {"commas and colons inside a text are no values", true,
     R"({"id":"v.3","name":"__zelq_vpn_connect","args":[")" + std::string(4 * maxCallValues, ',') +
         std::string(4 * maxCallValues, ':') + R"(\",[:"]})",
     true, "started", true},
    {"nesting past the reader's depth gets nothing", true,
     R"({"id":"d.1","name":"__zelq_vpn_connect","args":[)" + std::string(200, '[') + std::string(200, ']') + "]}",
     false, "", false},
};

class AnswerPageCallBounds : public testing::TestWithParam<BoundCase> {};

TEST_P(AnswerPageCallBounds, DropsOrRefusesWhatNoCallNeeds) {
    const BoundCase& c = GetParam();
    Recorder r;
    auto fns = r.functions();
    auto reply = answerPageCall(fns, c.originAllowed, c.message);
    ASSERT_EQ(reply.has_value(), c.answered) << (reply ? reply->value : "");
    if (reply) {
        EXPECT_EQ(reply->value, c.value);
        EXPECT_EQ(reply->ok, c.ran);
    }
    EXPECT_EQ(r.calls.size(), c.ran ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerPageCallBounds, testing::ValuesIn(boundCases), RowName());

struct AllocationCase {
    const char* name;
    bool originAllowed;
    std::string message;
};

// Messages the reader must not take apart: at most a call id is read.
const AllocationCase allocationCases[] = {
    {"a 20 MB array from the portal", true, "[" + zeros(10'000'000) + "]"},
    {"a 20 MB call from the portal", true, callOfSize(20'000'000)},
    {"a 20 MB call from a foreign document", false, callOfSize(20'000'000)},
    {"a call of zeros just under the size limit", true, callWithValues(maxMessageBytes / 2 - 40)},
    {"a foreign call with a long text just under the size limit", false,
     R"({"id":"f.1","name":"__zelq_vpn_connect","args":[")" + std::string(maxMessageBytes - 100, 'x') + R"("]})"},
};

class AnswerPageCallAllocation : public testing::TestWithParam<AllocationCase> {};

TEST_P(AnswerPageCallAllocation, ReadsNoMoreThanTheCallId) {
    const AllocationCase& c = GetParam();
    Recorder r;
    auto fns = r.functions();
    allocated = 0;
    counting = true;
    auto reply = answerPageCall(fns, c.originAllowed, c.message);
    counting = false;
    EXPECT_LT(allocated.load(), 1024u);
    EXPECT_TRUE(!reply || !reply->ok);
    EXPECT_TRUE(r.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerPageCallAllocation, testing::ValuesIn(allocationCases), RowName());

TEST(AnswerPageCallAllocation, SeesTheReaderOfAnAllowedCall) {
    // The measure above is no blind one: the same long text from the portal
    // is read, and its copy counted.
    Recorder r;
    auto fns = r.functions();
    std::string message =
        R"({"id":"a.1","name":"__zelq_vpn_connect","args":[")" + std::string(maxMessageBytes - 100, 'x') + R"("]})";
    allocated = 0;
    counting = true;
    auto reply = answerPageCall(fns, true, message);
    counting = false;
    ASSERT_TRUE(reply && reply->ok);
    EXPECT_GT(allocated.load(), maxMessageBytes - 100);
}

TEST(AnswerPageCall, HandsNullToTheHandlerAsTheEmptyText) {
    Recorder r;
    auto fns = r.functions();
    answerPageCall(fns, true, R"({"id":"a","name":"__zelq_vpn_connect","args":[null]})");
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0], std::vector<std::string>{""});
}

// The handler's return text is passed on unchanged as the value; an answer such as busy still
// counts as a success because the call itself worked.
TEST(AnswerPageCall, ResolvesWithWhatTheHandlerAnswers) {
    std::vector<PageFunction> fns{{"f", 0, [](std::vector<std::string>) { return std::string("busy"); }}};
    auto reply = answerPageCall(fns, true, R"({"id":"a","name":"f","args":[]})");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->value, "busy");
}

// Both strings are written as JSON literals, so quotes, markup and U+2028 can't end the literal or
// a surrounding script element. The flag is written as a bare true or false.
TEST(ReplyScript, QuotesIdAndValueSafely) {
    EXPECT_EQ(replyScript({"x.1", true, "started"}),
              R"(window.__zelq_bridge && window.__zelq_bridge.settle("x.1", true, "started"))");
    EXPECT_EQ(replyScript({"</script>", false, "a\"b\u2028"}),
              R"(window.__zelq_bridge && window.__zelq_bridge.settle("\u003c/script\u003e", false, "a\"b\u2028"))");
}

struct GuardCase {
    const char* name;
    const char* audience;
    const char* test;  // what the document checks before the script runs
};

const GuardCase guardCases[] = {
    {"a web address checks its origin", "https://portal.example/app?zelqapp=1&v=0.2.0&t=1",
     R"(window.location.origin === "https://portal.example")"},
    {"the port stays part of it", "http://127.0.0.1:8780/?zelqapp=1", R"(window.location.origin === "http://127.0.0.1:8780")"},
    {"an address without an origin checks the very address", "about:blank", R"(window.location.href === "about:blank")"},
    {"a quote in the address cannot end the test early", "data:text/html,\"</script>",
     R"(window.location.href === "data:text/html,\"\u003c/script\u003e")"},
};

class DocumentGuard : public testing::TestWithParam<GuardCase> {};

TEST_P(DocumentGuard, RunsTheScriptUnchangedOnlyWhereTheDocumentPassesTheTest) {
    std::string inner = eventScript(eventJson({{"op", "connect"}, {"status", "ok"}}));
    EXPECT_EQ(documentGuard(GetParam().audience, inner), "if (" + std::string(GetParam().test) + ") { " + inner + " }");
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentGuard, testing::ValuesIn(guardCases), RowName());

// The script is a function expression in parentheses that is called at once with the quoted name,
// hence the checks on both its start and its end.
TEST(PageFunctionScript, CallsTheBridgeScriptWithTheQuotedName) {
    std::string s = pageFunctionScript("__zelq_update");
    EXPECT_EQ(s.front(), '(');
    EXPECT_TRUE(s.ends_with(")(\"__zelq_update\");")) << s.substr(s.size() - 40);
    EXPECT_NE(s.find("window.__zelq_bridge.settle"), std::string::npos);
    EXPECT_NE(s.find("chrome.webview.postMessage"), std::string::npos);
}

// The first entry of the channel queues a task and the second evaluates a script. The event script
// is a temporary that is gone before the queue runs, so the queued task has to hold its own copy
// of the text. Order is kept: the event comes first, then the second script.
TEST(SendScript, QueuesAnEvaluationThatRunsWhenTheQueueDoes) {
    std::vector<std::function<void()>> queue;
    std::vector<std::string> evaluated;
    Channel ch{[&](std::function<void()> task) { queue.push_back(std::move(task)); },
               [&](std::string_view script) { evaluated.emplace_back(script); }};
    sendScript(ch, eventScript(eventJson({{"op", "connect"}, {"status", "ok"}})));
    sendScript(ch, "second");
    EXPECT_TRUE(evaluated.empty()) << "nothing reaches the page before the main thread runs the queue";
    for (auto& task : queue) task();
    ASSERT_EQ(evaluated.size(), 2u);
    EXPECT_EQ(evaluated[0], R"(window.__zelq_vpn_event && window.__zelq_vpn_event({"op":"connect","status":"ok"}))");
    EXPECT_EQ(evaluated[1], "second");
}

TEST(SendScript, WithoutAChannelDropsTheScript) {
    sendScript(Channel{}, "x");  // no page yet: nothing to do, nothing to crash
}

}  // namespace
