#pragma once
// WinHTTP as the HTTP client uses it: its functions, bound from winhttp.dll
// in the system folder when first needed, and its handles.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <optional>

#include "core/error.h"
#include "platform/win32/dll.h"
#include "platform/win32/owner.h"

namespace zelq::http {

struct WinHttp {
    // Handles: the session, a connection to a server, a request on it.
    sys::Function<decltype(&::WinHttpOpen)> open{"WinHttpOpen"};
    sys::Function<decltype(&::WinHttpConnect)> connect{"WinHttpConnect"};
    sys::Function<decltype(&::WinHttpOpenRequest)> openRequest{"WinHttpOpenRequest"};
    sys::Function<decltype(&::WinHttpCloseHandle)> closeHandle{"WinHttpCloseHandle"};
    // How a handle behaves.
    sys::Function<decltype(&::WinHttpSetOption)> setOption{"WinHttpSetOption"};
    sys::Function<decltype(&::WinHttpSetTimeouts)> setTimeouts{"WinHttpSetTimeouts"};
    sys::Function<decltype(&::WinHttpSetStatusCallback)> setStatusCallback{"WinHttpSetStatusCallback"};
    sys::Function<decltype(&::WinHttpSetCredentials)> setCredentials{"WinHttpSetCredentials"};
    // The exchange itself.
    sys::Function<decltype(&::WinHttpSendRequest)> sendRequest{"WinHttpSendRequest"};
    sys::Function<decltype(&::WinHttpReceiveResponse)> receiveResponse{"WinHttpReceiveResponse"};
    sys::Function<decltype(&::WinHttpQueryHeaders)> queryHeaders{"WinHttpQueryHeaders"};
    sys::Function<decltype(&::WinHttpQueryDataAvailable)> queryDataAvailable{"WinHttpQueryDataAvailable"};
    sys::Function<decltype(&::WinHttpReadData)> readData{"WinHttpReadData"};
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
