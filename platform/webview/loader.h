#pragma once
// Finds and starts the WebView2 runtime. Internal to the web view host.
#include <string>

#include "platform/webview/wv2.h"
#include "core/error.h"

namespace zelq::webview {

// Starts creating a browser environment whose profile lives in
// userDataFolder; the result arrives later on this (STA) thread through
// handler. Tries, in order: WebView2Loader.dll beside the program, then in the
// system folder (absolute paths only), then the per-machine runtime found in
// the registry (HKLM; a per-user runtime is refused with its own reason). The
// first one found is the one used; one from outside the system folder is
// loaded only when signed by Microsoft (trust::loadSigned), and the runtime
// only from folders that no one but the system and the administrators can
// change. The error is the one-line reason nothing could be started.
Result<void> startEnvironment(const std::wstring& userDataFolder,
                              wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace zelq::webview
