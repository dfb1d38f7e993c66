#include "core/pagebridge.h"

#include <algorithm>
#include <utility>

#include "core/portal.h"
#include "zelq/pagebridge_js.h"

namespace zelq {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipSpace(std::string_view s, size_t& i) {
    while (i < s.size() && isSpace(s[i])) ++i;
}

// The JSON string literal that starts at s[i], quotes included, leaving i
// after it; empty when there is none.
std::string_view literalAt(std::string_view s, size_t& i) {
    if (i >= s.size() || s[i] != '"') return {};
    for (size_t k = i + 1; k < s.size(); ++k) {
        if (s[k] == '\\') {
            ++k;
        } else if (s[k] == '"') {
            std::string_view literal = s.substr(i, k + 1 - i);
            i = k + 1;
            return literal;
        }
    }
    return {};
}

std::optional<std::string> stringAt(std::string_view s, size_t& i) {
    std::string_view literal = literalAt(s, i);
    if (literal.empty()) return std::nullopt;
    auto value = json::parse(literal);
    if (!value || value->kind != json::Kind::string) return std::nullopt;
    return std::move(value->text);
}

// The call id when the message opens with it ({"id":"..."), read without
// looking at anything after it.
std::optional<std::string> leadingId(std::string_view message) {
    size_t i = 0;
    skipSpace(message, i);
    if (i >= message.size() || message[i] != '{') return std::nullopt;
    ++i;
    skipSpace(message, i);
    // "id" written with every escape it could have is 14 bytes long: a
    // longer key is another one, and is not read.
    size_t keyAt = i;
    if (literalAt(message, i).size() > 16) return std::nullopt;
    i = keyAt;
    auto key = stringAt(message, i);
    if (!key || *key != "id") return std::nullopt;
    skipSpace(message, i);
    if (i >= message.size() || message[i] != ':') return std::nullopt;
    ++i;
    skipSpace(message, i);
    return stringAt(message, i);
}

// More values than `limit` in a JSON text, counted without reading it: every
// value but the first follows a '[', a ',' or a ':' outside strings.
bool moreValuesThan(std::string_view text, size_t limit) {
    size_t values = 1;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if ((c == '[' || c == ',' || c == ':') && ++values > limit) {
            return true;
        }
    }
    return false;
}

}  // namespace

Event succeeded(std::string_view op) { return {{"op", std::string(op)}, {"status", "ok"}}; }

Event failed(std::string_view op, const Error& error) {
    return {{"op", std::string(op)}, {"status", "error"}, {"error", error.message()}};
}

std::string eventJson(const Event& event) { return json::object(event); }

std::string eventScript(std::string_view json) {
    std::string script = "window.__zelq_vpn_event && window.__zelq_vpn_event(";
    script += json;
    script += ')';
    return script;
}

std::string documentGuard(std::string_view audience, std::string_view script) {
    // window and location cannot be redefined by the document's own scripts,
    // nor location.origin spoofed: a foreign document cannot pass the test.
    std::string guard = "if (";
    if (auto origin = webOrigin(audience)) {
        guard += "window.location.origin === " + json::stringLiteral(*origin);
    } else {
        guard += "window.location.href === " + json::stringLiteral(audience);
    }
    guard += ") { ";
    guard += script;
    guard += " }";
    return guard;
}

void sendScript(const Channel& channel, std::string script) {
    if (!channel.dispatch || !channel.evaluate) return;
    channel.dispatch([evaluate = channel.evaluate, script = std::move(script)] { evaluate(script); });
}

std::string pageFunctionScript(std::string_view name) {
    std::string script = "(";
    script += pageBridgeScript;
    script += ")(";
    script += json::stringLiteral(name);
    script += ");";
    return script;
}

Result<std::vector<std::string>> decodeArgs(const std::vector<json::Value>& args, size_t arity) {
    if (args.size() != arity) return fail(std::string(arityMismatch));
    std::vector<std::string> texts;
    texts.reserve(args.size());
    for (const json::Value& arg : args) {
        if (arg.kind == json::Kind::null) {
            texts.emplace_back();
        } else if (arg.kind == json::Kind::string) {
            texts.push_back(arg.text);
        } else {
            return fail("json: cannot unmarshal " + std::string(json::kindName(arg.kind)) + " into string");
        }
    }
    return texts;
}

std::optional<Reply> answerPageCall(std::span<const PageFunction> functions, bool originAllowed,
                                    std::string_view message) {
    // Any web page can post any amount; the reader's time and memory grow
    // with the text, and it runs on the window's thread.
    if (message.size() > maxMessageBytes) return std::nullopt;

    // A document of another origin gets nothing run for it, and its message
    // no more reading than the refusal needs.
    if (!originAllowed) {
        auto id = leadingId(message);
        if (!id) return std::nullopt;
        return Reply{std::move(*id), false, std::string(refusedOrigin)};
    }
    if (moreValuesThan(message, maxCallValues)) {
        auto id = leadingId(message);
        if (!id) return std::nullopt;
        return Reply{std::move(*id), false, std::string(malformedCall)};
    }

    auto request = json::parse(message);
    if (!request || request->kind != json::Kind::object) return std::nullopt;
    const json::Value* id = json::member(*request, "id");
    if (!id || id->kind != json::Kind::string) return std::nullopt;
    auto refuse = [&](std::string why) { return Reply{id->text, false, std::move(why)}; };

    const json::Value* name = json::member(*request, "name");
    const json::Value* args = json::member(*request, "args");
    if (!name || name->kind != json::Kind::string || !args || args->kind != json::Kind::array)
        return refuse(std::string(malformedCall));
    auto fn = std::ranges::find(functions, name->text, &PageFunction::name);
    if (fn == functions.end()) return refuse("unknown function " + name->text);
    auto texts = decodeArgs(args->items, fn->arity);
    if (!texts) return refuse(texts.error().message());
    return Reply{id->text, true, fn->handler(std::move(*texts))};
}

std::string replyScript(const Reply& reply) {
    return "window.__zelq_bridge && window.__zelq_bridge.settle(" + json::stringLiteral(reply.id) + ", " +
           (reply.ok ? "true" : "false") + ", " + json::stringLiteral(reply.value) + ")";
}

bool isHello(std::string_view message) { return message == helloMessage; }

}  // namespace zelq
