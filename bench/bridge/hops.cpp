// The two thread hops that a page call's event makes beyond the channel, with
// the program's own primitives: the main thread hands work to the system pool
// (pool::submit, as every task starts), and the pool thread wakes the main
// thread with a thread message that its message loop takes (as the main
// thread's queue is woken). Prints "median MS" and "p99 MS" of RUNS round trips.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/win32/pool.h"

int wmain(int argc, wchar_t** argv) {
    int runs = argc > 1 ? _wtoi(argv[1]) : 500;
    DWORD main = GetCurrentThreadId();
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists before any post
    std::vector<double> took;
    for (int i = 0; i < runs + 20; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto sent = zelq::pool::submit([main] { PostThreadMessageW(main, WM_APP, 0, 0); });
        if (!sent) {
            std::fprintf(stderr, "%s\n", sent.error().message().c_str());
            return 1;
        }
        while (GetMessageW(&msg, nullptr, 0, 0) > 0 && !(msg.hwnd == nullptr && msg.message == WM_APP)) DispatchMessageW(&msg);
        std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - start;
        if (i >= 20) took.push_back(d.count());  // the pool's first threads are made in the first rounds
    }
    std::sort(took.begin(), took.end());
    std::printf("median %.4f\np99 %.4f\n", took[took.size() / 2], took[std::min(took.size() - 1, took.size() * 99 / 100)]);
    return 0;
}
