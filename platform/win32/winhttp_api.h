#pragma once
// WinHTTP as the HTTP client uses it: its functions, bound from winhttp.dll
// in the system folder when first needed, and its handles.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <optional>

#include "core/error.h"
#include "platform/win32/owner.h"

namespace zelq::http {

struct WinHttp {
    decltype(&::WinHttpOpen) open = nullptr;
    decltype(&::WinHttpConnect) connect = nullptr;
    decltype(&::WinHttpOpenRequest) openRequest = nullptr;
    decltype(&::WinHttpSetOption) setOption = nullptr;
    decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&::WinHttpSetStatusCallback) setStatusCallback = nullptr;
    decltype(&::WinHttpSetCredentials) setCredentials = nullptr;
    decltype(&::WinHttpSendRequest) sendRequest = nullptr;
    decltype(&::WinHttpReceiveResponse) receiveResponse = nullptr;
    decltype(&::WinHttpQueryHeaders) queryHeaders = nullptr;
    decltype(&::WinHttpQueryDataAvailable) queryDataAvailable = nullptr;
    decltype(&::WinHttpReadData) readData = nullptr;
    decltype(&::WinHttpCloseHandle) closeHandle = nullptr;
};

struct LoadedWinHttp {
    WinHttp api;
    std::optional<Error> error;  // why it could not be loaded: "load winhttp.dll: message"
};

// Loaded once per process and kept.
const LoadedWinHttp& loadedWinHttp();
// The functions, once loadedWinHttp() has succeeded.
inline const WinHttp& api() { return loadedWinHttp().api; }

inline void closeInternet(HINTERNET h) { api().closeHandle(h); }
using Handle = sys::Owner<HINTERNET, &closeInternet>;

}  // namespace zelq::http
