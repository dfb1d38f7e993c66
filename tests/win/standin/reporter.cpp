// A program that has the stand-in runtime report, then ends at once:
//   standin_reporter DLL COUNT SIZE exit|return
// loads the stand-in DLL by path and asks it for COUNT environments from this
// (single-threaded apartment) thread. Each request is reported to the driver
// as a `hello` line whose userDataFolder is "N:" and SIZE more letters. Then
// the process ends with ExitProcess(3) or by returning 4 from main, without
// running a message loop.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/webview/com.h"
#include "platform/webview/wv2.h"

using namespace zelq;

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 2;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    HMODULE dll = LoadLibraryW(argv[1]);
    if (!dll) return 1;
    auto create = reinterpret_cast<wv2::CreateEnvironmentInternal>(GetProcAddress(dll, wv2::runtimeExport));
    if (!create) return 1;
    auto handler = com::Callback<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                 wv2::ICoreWebView2Environment*>::make([](HRESULT, wv2::ICoreWebView2Environment*) {
        return S_OK;
    });
    int count = _wtoi(argv[2]);
    std::wstring letters(size_t(_wtoi(argv[3])), L'x');
    for (int i = 0; i < count; ++i) {
        std::wstring folder = std::to_wstring(i) + L":" + letters;
        if (FAILED(create(true, 0, folder.c_str(), nullptr, handler.get()))) return 1;
    }
    if (std::wstring(argv[4]) == L"exit") ExitProcess(3);
    return 4;
}
