// Holds the Wine desktop open for a whole test run. Without it, the first GUI
// program a test starts through a pipe (msiexec, say) makes Wine launch the
// desktop process with that pipe as its standard handles, and the pipe then
// never closes while the test waits for its end.
#include <windows.h>

int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmd, int show) {
    (void)inst; (void)prev; (void)cmd; (void)show;
    HWND w = CreateWindowExW(0, L"STATIC", L"keeper", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    (void)w;
    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}
