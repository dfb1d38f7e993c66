// Download one address into a file the way the update does (GET, 32 KiB
// reads, each written at once) and print "BYTES SECONDS" for the whole
// request, body and writes included, timed from after winhttp.dll has loaded
// (as the baseline's timer is).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/http.h"
#include "platform/win32/sys.h"

int wmain(int argc, wchar_t** argv) {
    using namespace zelq;
    if (argc != 3) {
        std::fprintf(stderr, "usage: download_bench ADDRESS FILE\n");
        return 2;
    }
    // The baseline links WinHTTP, so it is loaded before its timer starts;
    // the program loads it when first needed: load it here first, so that
    // both timers start with the DLL in place.
    if (!LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        std::fprintf(stderr, "load winhttp.dll: %lu\n", GetLastError());
        return 1;
    }
    LARGE_INTEGER freq, start, end;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    auto r = http::get(sys::narrow(argv[1]));
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().message().c_str());
        return 1;
    }
    HANDLE f = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "open %ls: %lu\n", argv[2], GetLastError());
        return 1;
    }
    std::vector<char> buf(32 * 1024);
    unsigned long long total = 0;
    for (;;) {
        auto n = http::read(*r, buf);
        if (!n) {
            std::fprintf(stderr, "%s\n", n.error().message().c_str());
            return 1;
        }
        if (*n == 0) break;
        DWORD written = 0;
        if (!WriteFile(f, buf.data(), DWORD(*n), &written, nullptr) || written != *n) {
            std::fprintf(stderr, "write: %lu\n", GetLastError());
            return 1;
        }
        total += *n;
    }
    CloseHandle(f);
    QueryPerformanceCounter(&end);
    std::printf("%llu %.6f\n", total, double(end.QuadPart - start.QuadPart) / double(freq.QuadPart));
    return r->status == 200 ? 0 : 1;
}
