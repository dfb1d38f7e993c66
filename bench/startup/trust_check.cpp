// The runtime's signature check alone, as the loader makes it (signer
// "Microsoft Corporation", machine roots): the first check in the process
// (cold: the system's root store is read for the first time), then RUNS more
// (warm). Prints "cold MS" and "warm MS" (the median of the warm runs). With
// "hold" it then waits to be ended, so that its memory can be read: what the
// check alone takes in a process. With "idle" alone it only waits: a process
// that took nothing.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/win32/sys.h"
#include "platform/win32/trust.h"

using namespace zelq;

namespace {
double checkOnce(const wchar_t* path) {
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "open %ls: %lu\n", path, GetLastError());
        std::exit(1);
    }
    auto start = std::chrono::steady_clock::now();
    auto ok = trust::checkSigner(f, sys::narrow(path), "Microsoft Corporation", trust::Roots::machine);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    CloseHandle(f);
    if (!ok) {
        std::fprintf(stderr, "%s\n", ok.error().message().c_str());
        std::exit(1);
    }
    return took.count();
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring_view(argv[1]) == L"idle") {
        std::printf("idle\n");
        std::fflush(stdout);
        Sleep(INFINITE);
    }
    if (argc != 3 && !(argc == 4 && std::wstring_view(argv[3]) == L"hold")) {
        std::fprintf(stderr, "usage: trust_check DLL RUNS [hold] | trust_check idle\n");
        return 2;
    }
    std::printf("cold %.3f\n", checkOnce(argv[1]));
    std::vector<double> warm;
    for (int i = 0, n = std::max(1, _wtoi(argv[2])); i < n; ++i) warm.push_back(checkOnce(argv[1]));
    std::sort(warm.begin(), warm.end());
    std::printf("warm %.3f\n", warm[warm.size() / 2]);
    if (argc == 4) {
        std::fflush(stdout);
        Sleep(INFINITE);
    }
    return 0;
}
