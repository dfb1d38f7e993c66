#pragma once
// Replaces the program's global operator new and delete (include in one
// source file of a test program only): allocations made while `counting` is
// on are added up in `allocated`, so a test can see how much a call took.
// The aligned forms stay the library's; nothing here allocates over-aligned.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace counting_new {
inline std::atomic<bool> counting{false};
inline std::atomic<std::size_t> allocated{0};

inline void* take(std::size_t n) {
    if (counting) allocated += n;
    return std::malloc(n ? n : 1);
}
}  // namespace counting_new

void* operator new(std::size_t n) {
    if (void* p = counting_new::take(n)) return p;
    std::abort();  // tests have no use for bad_alloc
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counting_new::take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counting_new::take(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
