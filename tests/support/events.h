#pragma once
// The page's side of the event channel for tests and benchmarks of background
// work: each record comes back as the page's receiver would get it, decoded
// from the script the page would evaluate.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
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

// Appends the record as one JSON line to the file that ZELQ_EVENT_RECORDS
// names, begun afresh by each test program: the portal guide's catalogue of
// error texts is held to what real runs produce (tests/e2e/catalogue.test.mjs).
inline void keepEvent(const Event& event) {
    static std::mutex mu;
    static bool begun = false;
    const char* file = std::getenv("ZELQ_EVENT_RECORDS");
    if (!file || !*file || event.contains("unexpected script")) return;
    std::lock_guard lock(mu);
    FILE* f = std::fopen(file, begun ? "ab" : "wb");
    if (!f) return;
    begun = true;
    std::string line = eventJson(event) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

// Installs a channel that hands every event to `receive` on the emitting
// thread, before emitEvent returns.
inline void receiveEvents(std::function<void(Event)> receive) {
    setEventChannel({[](std::function<void()> task) { task(); },
                     [receive = std::move(receive)](std::string_view script) {
                         Event event = eventFromScript(script);
                         keepEvent(event);
                         receive(std::move(event));
                     }});
}

}  // namespace zelq::test
