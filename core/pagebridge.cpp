#include "core/pagebridge.h"

#include <algorithm>
#include <utility>

#include "core/portal.h"
#include "zelq/pagebridge_js.h"

namespace zelq {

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
    auto request = json::parse(message);
    if (!request || request->kind != json::Kind::object) return std::nullopt;
    const json::Value* id = json::member(*request, "id");
    if (!id || id->kind != json::Kind::string) return std::nullopt;
    auto refuse = [&](std::string why) { return Reply{id->text, false, std::move(why)}; };

    // Checked first: a document of another origin gets nothing run for it.
    if (!originAllowed) return refuse(std::string(refusedOrigin));

    const json::Value* name = json::member(*request, "name");
    const json::Value* args = json::member(*request, "args");
    if (!name || name->kind != json::Kind::string || !args || args->kind != json::Kind::array)
        return refuse("malformed call");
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

}  // namespace zelq
