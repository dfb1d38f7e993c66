#include "platform/win32/winhttp_api.h"

#include "platform/win32/dll.h"
#include "platform/win32/sys.h"

namespace zelq::http {
namespace {

using sys::Symbol;
constexpr Symbol<decltype(&::WinHttpOpen)> winHttpOpen{"WinHttpOpen"};
constexpr Symbol<decltype(&::WinHttpConnect)> winHttpConnect{"WinHttpConnect"};
constexpr Symbol<decltype(&::WinHttpOpenRequest)> winHttpOpenRequest{"WinHttpOpenRequest"};
constexpr Symbol<decltype(&::WinHttpSetOption)> winHttpSetOption{"WinHttpSetOption"};
constexpr Symbol<decltype(&::WinHttpSetTimeouts)> winHttpSetTimeouts{"WinHttpSetTimeouts"};
constexpr Symbol<decltype(&::WinHttpSetStatusCallback)> winHttpSetStatusCallback{"WinHttpSetStatusCallback"};
constexpr Symbol<decltype(&::WinHttpSetCredentials)> winHttpSetCredentials{"WinHttpSetCredentials"};
constexpr Symbol<decltype(&::WinHttpSendRequest)> winHttpSendRequest{"WinHttpSendRequest"};
constexpr Symbol<decltype(&::WinHttpReceiveResponse)> winHttpReceiveResponse{"WinHttpReceiveResponse"};
constexpr Symbol<decltype(&::WinHttpQueryHeaders)> winHttpQueryHeaders{"WinHttpQueryHeaders"};
constexpr Symbol<decltype(&::WinHttpQueryDataAvailable)> winHttpQueryDataAvailable{"WinHttpQueryDataAvailable"};
constexpr Symbol<decltype(&::WinHttpReadData)> winHttpReadData{"WinHttpReadData"};
constexpr Symbol<decltype(&::WinHttpCloseHandle)> winHttpCloseHandle{"WinHttpCloseHandle"};

Result<WinHttp> bindAll(const sys::Dll& dll) {
    WinHttp a;
    a.open = ZELQ_TRY(dll.get(winHttpOpen));
    a.connect = ZELQ_TRY(dll.get(winHttpConnect));
    a.openRequest = ZELQ_TRY(dll.get(winHttpOpenRequest));
    a.setOption = ZELQ_TRY(dll.get(winHttpSetOption));
    a.setTimeouts = ZELQ_TRY(dll.get(winHttpSetTimeouts));
    a.setStatusCallback = ZELQ_TRY(dll.get(winHttpSetStatusCallback));
    a.setCredentials = ZELQ_TRY(dll.get(winHttpSetCredentials));
    a.sendRequest = ZELQ_TRY(dll.get(winHttpSendRequest));
    a.receiveResponse = ZELQ_TRY(dll.get(winHttpReceiveResponse));
    a.queryHeaders = ZELQ_TRY(dll.get(winHttpQueryHeaders));
    a.queryDataAvailable = ZELQ_TRY(dll.get(winHttpQueryDataAvailable));
    a.readData = ZELQ_TRY(dll.get(winHttpReadData));
    a.closeHandle = ZELQ_TRY(dll.get(winHttpCloseHandle));
    return a;
}

}  // namespace

// The program runs elevated, so a DLL that Windows does not always map from
// its own folder must not be found through the application folder or PATH:
// winhttp.dll is loaded from the system folder when first needed.
const LoadedWinHttp& loadedWinHttp() {
    static const LoadedWinHttp l = [] {
        LoadedWinHttp r;
        auto dll = sys::Dll::system(L"winhttp.dll");
        if (!dll) {
            r.error = std::move(dll).error();
            return r;
        }
        if (auto bound = bindAll(*dll)) r.api = *bound;
        else r.error = wrap(bound.error(), "load winhttp.dll");
        // Kept for the life of the process: its message table describes its
        // error codes, and requests may still be closing as the process ends.
        dll->keep();
        return r;
    }();
    return l;
}

}  // namespace zelq::http
