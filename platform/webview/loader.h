#pragma once
// Finds and starts the WebView2 runtime. Internal to the web view host.
#include <string>

#include "platform/webview/wv2.h"
#include "core/error.h"

namespace zelq::webview {

// Starts creating a browser environment whose profile lives in
// userDataFolder; the result arrives later on this (STA) thread through
// handler. Uses the per-machine runtime registered in HKLM, never Microsoft's
// loader library nor a per-user runtime (refused with its own reason); its
// DLL is loaded only when signed by Microsoft (trust::loadSigned), from a
// local volume, and from folders that no one but the system and the
// administrators can change. With browserArguments, an options object of our
// own hands them to the browser; without, no options are given (the
// runtime's defaults). The error is the one-line reason nothing could be
// started.
Result<void> startEnvironment(const std::wstring& userDataFolder, const std::wstring& browserArguments,
                              wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace zelq::webview
