// The start-up baseline: the least a program must do to reach the point where
// zelq.exe asks for its first page. It shows a window of the program's client
// size, connects to the stand-in's driver (ZELQ_STANDIN_PORT) and writes the
// same first two lines the stand-in writes for zelq.exe (hello, navigate);
// then it waits for the driver to hang up, so that its memory can be read,
// and ends.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(hwnd, msg, wp, lp);
}
}  // namespace

int main() {
    WNDCLASSEXW wc{.cbSize = sizeof wc, .lpfnWndProc = windowProc, .hInstance = GetModuleHandleW(nullptr),
                   .lpszClassName = L"ZelqBare"};
    if (!RegisterClassExW(&wc)) return 1;
    RECT r{0, 0, 1200, 820};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"ZELQ", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd) return 1;
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);

    const char* port = std::getenv("ZELQ_STANDIN_PORT");
    if (!port) return 2;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(u_short(std::atoi(port)))};
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 1;
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    char hello[128];
    std::snprintf(hello, sizeof hello, "{\"ev\":\"hello\",\"protocol\":1,\"pid\":%lu}\n", GetCurrentProcessId());
    std::string lines = std::string(hello) + "{\"ev\":\"navigate\",\"uri\":\"http://127.0.0.1:8780/?zelqapp=1\"}\n";
    if (send(s, lines.data(), int(lines.size()), 0) != int(lines.size())) return 1;

    char buf[256];
    while (recv(s, buf, sizeof buf, 0) > 0) {
    }
    closesocket(s);
    DestroyWindow(hwnd);
    return 0;
}
