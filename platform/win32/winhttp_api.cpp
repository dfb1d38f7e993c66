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
        if (auto bound = dll->bind(a.open, a.connect, a.openRequest, a.setOption, a.setTimeouts, a.setStatusCallback,
                                   a.setCredentials, a.sendRequest, a.receiveResponse, a.queryHeaders,
                                   a.queryDataAvailable, a.readData, a.closeHandle);
            !bound)
            r.error = wrap(bound.error(), "load winhttp.dll");
        // Kept for the life of the process: its message table describes its
        // error codes, and requests may still be closing as the process ends.
        dll->keep();
        return r;
    }();
    return l;
}

}  // namespace zelq::http
