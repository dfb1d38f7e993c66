// The download baseline: the plainest WinHTTP reader of one http address into
// a file, with one large buffer. "direct" calls WinHttpReadData with the whole
// buffer; "available" asks WinHttpQueryDataAvailable first and reads at most
// that much. Prints "BYTES SECONDS", like download_bench.
//   reader direct|available ADDRESS FILE BUFFER_BYTES
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: reader direct|available ADDRESS FILE BUFFER_BYTES\n");
        return 2;
    }
    bool available = std::wstring(argv[1]) == L"available";
    std::vector<char> buf(size_t(_wtoi(argv[4])));
    LARGE_INTEGER freq, start, end;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);

    URL_COMPONENTS u{.dwStructSize = sizeof u, .dwHostNameLength = DWORD(-1), .dwUrlPathLength = DWORD(-1),
                     .dwExtraInfoLength = DWORD(-1)};
    if (!WinHttpCrackUrl(argv[2], 0, 0, &u)) return 1;
    std::wstring host(u.lpszHostName, u.dwHostNameLength);
    std::wstring path = std::wstring(u.lpszUrlPath, u.dwUrlPathLength) + std::wstring(u.lpszExtraInfo, u.dwExtraInfoLength);
    HINTERNET session = WinHttpOpen(L"reader", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection = session ? WinHttpConnect(session, host.c_str(), u.nPort, 0) : nullptr;
    HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, nullptr, nullptr, 0)
                                   : nullptr;
    if (!request || !WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) ||
        !WinHttpReceiveResponse(request, nullptr)) {
        std::fprintf(stderr, "request: %lu\n", GetLastError());
        return 1;
    }
    HANDLE f = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    unsigned long long total = 0;
    for (;;) {
        DWORD want = DWORD(buf.size());
        if (available) {
            DWORD ready = 0;
            if (!WinHttpQueryDataAvailable(request, &ready)) return 1;
            if (ready == 0) break;
            want = std::min(want, ready);
        }
        DWORD got = 0;
        if (!WinHttpReadData(request, buf.data(), want, &got)) {
            std::fprintf(stderr, "read: %lu\n", GetLastError());
            return 1;
        }
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(f, buf.data(), got, &written, nullptr) || written != got) return 1;
        total += got;
    }
    CloseHandle(f);
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    QueryPerformanceCounter(&end);
    std::printf("%llu %.6f\n", total, double(end.QuadPart - start.QuadPart) / double(freq.QuadPart));
    return 0;
}
