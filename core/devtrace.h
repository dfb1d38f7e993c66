#pragma once
// Start-up phases, for the benchmarks: in a development build run with
// ZELQ_TRACE_STARTUP set, each mark writes "trace PHASE MS" to standard error
// (milliseconds since the first mark). Release builds compile the marks out,
// so a shipped program writes nothing and reads no such variable.
#ifdef ZELQ_DEV_TRACE
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zelq::devtrace {
inline void mark(const char* phase, const char* edge = "") {
    static const bool on = std::getenv("ZELQ_TRACE_STARTUP") != nullptr;
    if (!on) return;
    static const auto first = std::chrono::steady_clock::now();
    std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - first;
    std::fprintf(stderr, "trace %s%s %.3f\n", phase, edge, since.count());
    std::fflush(stderr);
}

// Marks the start and the end of a scope.
struct Span {
    const char* phase;
    explicit Span(const char* p) : phase(p) { mark(phase, " start"); }
    ~Span() { mark(phase, " end"); }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
};
}  // namespace zelq::devtrace

#define ZELQ_TRACE(phase) ::zelq::devtrace::mark(phase)
#define ZELQ_TRACE_SPAN(phase) ::zelq::devtrace::Span zelq_trace_span_(phase)
#else
#define ZELQ_TRACE(phase) ((void)0)
#define ZELQ_TRACE_SPAN(phase) ((void)0)
#endif
