// The memory baseline: the bare window (bare.cpp) hosting the stand-in
// runtime through COM as the least host does it, with nothing of the
// program's own: a single-threaded apartment, the runtime DLL loaded by path
// (the first argument) without any check, an environment, a controller in
// the window, and a navigation, which the stand-in reports to its driver.
// Then the message loop until the driver closes the window.
#include <windows.h>

#include "platform/webview/com.h"
#include "platform/webview/wv2.h"

using namespace zelq;
using namespace zelq::wv2;

namespace {
LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(hwnd, msg, wp, lp);
}
com::com_ptr<ICoreWebView2Controller> controller;
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    WNDCLASSEXW wc{.cbSize = sizeof wc, .lpfnWndProc = windowProc, .hInstance = GetModuleHandleW(nullptr),
                   .lpszClassName = L"ZelqHosted"};
    if (!RegisterClassExW(&wc)) return 1;
    RECT r{0, 0, 1200, 820};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"ZELQ", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd) return 1;
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);

    HMODULE dll = LoadLibraryW(argv[1]);
    auto create = dll ? reinterpret_cast<CreateEnvironmentInternal>(GetProcAddress(dll, runtimeExport)) : nullptr;
    if (!create) return 1;
    auto controllerDone = com::Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                        ICoreWebView2Controller*>::make([hwnd](HRESULT hr, ICoreWebView2Controller* c) {
        if (FAILED(hr) || !c) return PostQuitMessage(1), S_OK;
        controller = com::com_ptr<ICoreWebView2Controller>::share(c);
        RECT bounds;
        GetClientRect(hwnd, &bounds);
        c->put_Bounds(bounds);
        com::com_ptr<ICoreWebView2> view;
        if (FAILED(c->get_CoreWebView2(view.put())) || !view) return PostQuitMessage(1), S_OK;
        view->Navigate(L"http://127.0.0.1:8780/?zelqapp=1");
        return S_OK;
    });
    auto environmentDone = com::Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                         ICoreWebView2Environment*>::make([&](HRESULT hr, ICoreWebView2Environment* env) {
        if (FAILED(hr) || !env || FAILED(env->CreateCoreWebView2Controller(hwnd, controllerDone.get())))
            PostQuitMessage(1);
        return S_OK;
    });
    if (FAILED(create(true, 0, nullptr, nullptr, environmentDone.get()))) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (controller) controller->Close();
    return int(msg.wParam);
}
