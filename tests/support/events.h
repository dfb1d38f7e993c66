#pragma once
// The page's side of the event channel for tests and benchmarks of background
// work: each record comes back as the page's receiver would get it, decoded
// from the script the page would evaluate.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/events/events.h"
#include "core/json.h"
#include "core/pagebridge.h"

namespace zelq::test {

// The record an event script hands to the page; {"unexpected script": script}
// for anything else, so that a comparison shows it.
inline Event eventFromScript(std::string_view script) {
    Event unexpected = {{"unexpected script", std::string(script)}};
    const std::string empty = eventScript("");
    std::string_view head = std::string_view(empty).substr(0, empty.size() - 1);
    if (!script.starts_with(head) || !script.ends_with(')')) return unexpected;
    auto parsed = json::parse(script.substr(head.size(), script.size() - head.size() - 1));
    if (!parsed || parsed->kind != json::Kind::object) return unexpected;
    Event event;
    for (const auto& [key, value] : parsed->members) {
        if (value.kind != json::Kind::string) return unexpected;
        event[key] = value.text;
    }
    return event;
}

// Installs a channel that hands every event to `receive` on the emitting
// thread, before emitEvent returns.
inline void receiveEvents(std::function<void(Event)> receive) {
    setEventChannel({[](std::function<void()> task) { task(); },
                     [receive = std::move(receive)](std::string_view script) { receive(eventFromScript(script)); }});
}

}  // namespace zelq::test
