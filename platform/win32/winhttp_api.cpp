#include "platform/win32/winhttp_api.h"

#include "platform/win32/dll.h"
#include "platform/win32/sys.h"

namespace zelq::http {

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
        WinHttp& a = r.api;
        bool ok = dll->bind(a.open, "WinHttpOpen") && dll->bind(a.connect, "WinHttpConnect") &&
                  dll->bind(a.openRequest, "WinHttpOpenRequest") && dll->bind(a.setOption, "WinHttpSetOption") &&
                  dll->bind(a.setTimeouts, "WinHttpSetTimeouts") &&
                  dll->bind(a.setStatusCallback, "WinHttpSetStatusCallback") &&
                  dll->bind(a.setCredentials, "WinHttpSetCredentials") &&
                  dll->bind(a.sendRequest, "WinHttpSendRequest") &&
                  dll->bind(a.receiveResponse, "WinHttpReceiveResponse") &&
                  dll->bind(a.queryHeaders, "WinHttpQueryHeaders") &&
                  dll->bind(a.queryDataAvailable, "WinHttpQueryDataAvailable") &&
                  dll->bind(a.readData, "WinHttpReadData") && dll->bind(a.closeHandle, "WinHttpCloseHandle");
        if (!ok) r.error = sys::lastError("load winhttp.dll");
        // Kept for the life of the process: its message table describes its
        // error codes, and requests may still be closing as the process ends.
        dll->keep();
        return r;
    }();
    return l;
}

}  // namespace zelq::http
