#pragma once
// The WebView2 COM interfaces this program uses, declared from their published
// IIDs and slot orders. The layout rules that keep g++ compatible with COM:
// methods in slot order, no virtual destructor, no overloaded names, __stdcall
// (STDMETHODCALLTYPE), RECT passed by value where the interface says so, and
// EventRegistrationToken by value in every remove_*.
//
// Methods we never call still get a declaration so that the later slots stay
// where the runtime puts them; their parameters are kept generic.
#include <windows.h>
#include <unknwn.h>
#include <eventtoken.h>

namespace zelq::wv2 {

#define ZELQ_WV2_IID(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    static constexpr GUID iid = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}

#define ZELQ_WV2_M(name, ...) virtual HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) = 0
// A property's two slots, its getter then its setter.
#define ZELQ_WV2_PROPERTY(name, type) \
    ZELQ_WV2_M(get_##name, type* value); \
    ZELQ_WV2_M(put_##name, type value)
// An event's two slots: a handler added, then removed by its token.
#define ZELQ_WV2_EVENT(name, handlerType)                  \
    ZELQ_WV2_M(add_##name, handlerType* handler, Token* token); \
    ZELQ_WV2_M(remove_##name, Token token)

using Token = EventRegistrationToken;

enum PermissionKind : INT32 {
    permissionUnknown = 0,
    permissionMicrophone = 1,
    permissionCamera = 2,
    permissionGeolocation = 3,
    permissionNotifications = 4,
    permissionOtherSensors = 5,
    permissionClipboardRead = 6,
};

enum PermissionState : INT32 {
    permissionDefault = 0,
    permissionAllow = 1,
    permissionDeny = 2,
};

enum MoveFocusReason : INT32 {
    focusProgrammatic = 0,
    focusNext = 1,
    focusPrevious = 2,
};

// Which process of the browser failed, and how (ProcessFailed). Named as
// Microsoft names them; values never change. Only the first three are acted
// on: the runtime recovers from the others by itself.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : INT32 {
    COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
    COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
    COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
    COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
    COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
    COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
    COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
    COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;

// ---- handlers (one Invoke at slot 3) ----

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    ZELQ_WV2_IID(0x4E8A3389, 0xC9D8, 0x4BD2, 0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D);
    ZELQ_WV2_M(Invoke, HRESULT errorCode, ICoreWebView2Environment* environment);
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    ZELQ_WV2_IID(0x6C4819F3, 0xC9B7, 0x4260, 0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C);
    ZELQ_WV2_M(Invoke, HRESULT errorCode, ICoreWebView2Controller* controller);
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    ZELQ_WV2_IID(0x57213F19, 0x00E6, 0x49FA, 0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2);
    ZELQ_WV2_M(Invoke, ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args);
};

struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
    ZELQ_WV2_IID(0x15E1C6A3, 0xC72A, 0x4DF3, 0x91, 0xD7, 0xD0, 0x97, 0xFB, 0xEC, 0x6B, 0xFD);
    ZELQ_WV2_M(Invoke, ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args);
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    ZELQ_WV2_IID(0x79E0AEA4, 0x990B, 0x42D9, 0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1);
    ZELQ_WV2_M(Invoke, ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args);
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    ZELQ_WV2_IID(0xB99369F3, 0x9B11, 0x47B5, 0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17);
    ZELQ_WV2_M(Invoke, HRESULT errorCode, LPCWSTR id);
};

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
    ZELQ_WV2_IID(0x49511172, 0xCC67, 0x4BCA, 0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC);
    ZELQ_WV2_M(Invoke, HRESULT errorCode, LPCWSTR resultJson);
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    ZELQ_WV2_IID(0xD33A35BF, 0x1C49, 0x4F98, 0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C);
    ZELQ_WV2_M(Invoke, ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args);
};

// Its sender is the environment; its args are not read.
struct ICoreWebView2BrowserProcessExitedEventHandler : IUnknown {
    ZELQ_WV2_IID(0xFA504257, 0xA216, 0x4911, 0xA8, 0x60, 0xFE, 0x88, 0x25, 0x71, 0x28, 0x61);
    ZELQ_WV2_M(Invoke, ICoreWebView2Environment* sender, IUnknown* args);
};

// ---- objects ----

struct ICoreWebView2Environment : IUnknown {
    ZELQ_WV2_IID(0xB96D755E, 0x0319, 0x4E92, 0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC);
    ZELQ_WV2_M(CreateCoreWebView2Controller, HWND parent,
               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
    ZELQ_WV2_M(CreateWebResourceResponse, IUnknown* content, int statusCode, LPCWSTR reason, LPCWSTR headers,
               IUnknown** response);
    ZELQ_WV2_M(get_BrowserVersionString, LPWSTR* version);
    ZELQ_WV2_EVENT(NewBrowserVersionAvailable, IUnknown);
};

// Runtimes from 94.0.992.31 on. Declared flat: the slots of
// ICoreWebView2Environment and of versions 2 to 4 come first, in order.
struct ICoreWebView2Environment5 : IUnknown {
    ZELQ_WV2_IID(0x319E423D, 0xE0D7, 0x4B8D, 0x92, 0x54, 0xAE, 0x94, 0x75, 0xDE, 0x9B, 0x17);
    ZELQ_WV2_M(CreateCoreWebView2Controller, HWND parent,
               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
    ZELQ_WV2_M(CreateWebResourceResponse, IUnknown* content, int statusCode, LPCWSTR reason, LPCWSTR headers,
               IUnknown** response);
    ZELQ_WV2_M(get_BrowserVersionString, LPWSTR* version);
    ZELQ_WV2_EVENT(NewBrowserVersionAvailable, IUnknown);
    ZELQ_WV2_M(CreateWebResourceRequest, LPCWSTR uri, LPCWSTR method, IUnknown* content, LPCWSTR headers,
               IUnknown** request);
    ZELQ_WV2_M(CreateCoreWebView2CompositionController, HWND parent, IUnknown* handler);
    ZELQ_WV2_M(CreateCoreWebView2PointerInfo, IUnknown** info);
    ZELQ_WV2_M(GetAutomationProviderForWindow, HWND hwnd, IUnknown** provider);
    ZELQ_WV2_EVENT(BrowserProcessExited, ICoreWebView2BrowserProcessExitedEventHandler);
};

// The options a host may hand to the environment's creation: an object of
// the host's own, whose getters the runtime calls. Strings handed out are
// the caller's, allocated with CoTaskMemAlloc.
struct ICoreWebView2EnvironmentOptions : IUnknown {
    ZELQ_WV2_IID(0x2FDE08A8, 0x1E9A, 0x4766, 0x8C, 0x05, 0x95, 0xA9, 0xCE, 0xB9, 0xD1, 0xC5);
    ZELQ_WV2_M(get_AdditionalBrowserArguments, LPWSTR* value);
    ZELQ_WV2_M(put_AdditionalBrowserArguments, LPCWSTR value);
    ZELQ_WV2_M(get_Language, LPWSTR* value);
    ZELQ_WV2_M(put_Language, LPCWSTR value);
    ZELQ_WV2_M(get_TargetCompatibleBrowserVersion, LPWSTR* value);
    ZELQ_WV2_M(put_TargetCompatibleBrowserVersion, LPCWSTR value);
    ZELQ_WV2_PROPERTY(AllowSingleSignOnUsingOSPrimaryAccount, BOOL);
};

// What a top-level navigation came to. Named as Microsoft names them.
enum COREWEBVIEW2_WEB_ERROR_STATUS : INT32 {
    COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
    COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
    COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    ZELQ_WV2_IID(0x30D68B7D, 0x20D9, 0x4752, 0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1);
    ZELQ_WV2_M(get_IsSuccess, BOOL* success);
    ZELQ_WV2_M(get_WebErrorStatus, COREWEBVIEW2_WEB_ERROR_STATUS* status);
    ZELQ_WV2_M(get_NavigationId, UINT64* id);
};

struct ICoreWebView2Controller : IUnknown {
    ZELQ_WV2_IID(0x4D00C0D1, 0x9434, 0x4EB6, 0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F);
    ZELQ_WV2_PROPERTY(IsVisible, BOOL);
    ZELQ_WV2_PROPERTY(Bounds, RECT);
    ZELQ_WV2_PROPERTY(ZoomFactor, double);
    ZELQ_WV2_EVENT(ZoomFactorChanged, IUnknown);
    ZELQ_WV2_M(SetBoundsAndZoomFactor, RECT bounds, double factor);
    ZELQ_WV2_M(MoveFocus, MoveFocusReason reason);
    ZELQ_WV2_EVENT(MoveFocusRequested, IUnknown);
    ZELQ_WV2_EVENT(GotFocus, IUnknown);
    ZELQ_WV2_EVENT(LostFocus, IUnknown);
    ZELQ_WV2_EVENT(AcceleratorKeyPressed, IUnknown);
    ZELQ_WV2_PROPERTY(ParentWindow, HWND);
    ZELQ_WV2_M(NotifyParentWindowPositionChanged);
    ZELQ_WV2_M(Close);
    ZELQ_WV2_M(get_CoreWebView2, ICoreWebView2** webview);
};

struct ICoreWebView2Settings : IUnknown {
    ZELQ_WV2_IID(0xE562E4F0, 0xD7FA, 0x43AC, 0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00);
    ZELQ_WV2_PROPERTY(IsScriptEnabled, BOOL);
    ZELQ_WV2_PROPERTY(IsWebMessageEnabled, BOOL);
    ZELQ_WV2_PROPERTY(AreDefaultScriptDialogsEnabled, BOOL);
    ZELQ_WV2_PROPERTY(IsStatusBarEnabled, BOOL);
    ZELQ_WV2_PROPERTY(AreDevToolsEnabled, BOOL);
    ZELQ_WV2_PROPERTY(AreDefaultContextMenusEnabled, BOOL);
    ZELQ_WV2_PROPERTY(AreHostObjectsAllowed, BOOL);
    ZELQ_WV2_PROPERTY(IsZoomControlEnabled, BOOL);
    ZELQ_WV2_PROPERTY(IsBuiltInErrorPageEnabled, BOOL);
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    ZELQ_WV2_IID(0x0F99A40C, 0xE962, 0x4207, 0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49);
    ZELQ_WV2_M(get_Source, LPWSTR* source);
    ZELQ_WV2_M(get_WebMessageAsJson, LPWSTR* json);
    ZELQ_WV2_M(TryGetWebMessageAsString, LPWSTR* text);
};

struct ICoreWebView2Deferral : IUnknown {
    ZELQ_WV2_IID(0xC10E7F7B, 0xB585, 0x46F0, 0xA6, 0x23, 0x8B, 0xEF, 0xBF, 0x3E, 0x4E, 0xE0);
    ZELQ_WV2_M(Complete);
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    ZELQ_WV2_IID(0x973AE2EF, 0xFF18, 0x4894, 0x8F, 0xB2, 0x3C, 0x75, 0x8F, 0x04, 0x68, 0x10);
    ZELQ_WV2_M(get_Uri, LPWSTR* uri);
    ZELQ_WV2_M(get_PermissionKind, PermissionKind* kind);
    ZELQ_WV2_M(get_IsUserInitiated, BOOL* userInitiated);
    ZELQ_WV2_PROPERTY(State, PermissionState);
    ZELQ_WV2_M(GetDeferral, ICoreWebView2Deferral** deferral);
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    ZELQ_WV2_IID(0x8155A9A4, 0x1474, 0x4A86, 0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA);
    ZELQ_WV2_M(get_ProcessFailedKind, COREWEBVIEW2_PROCESS_FAILED_KIND* kind);
};

struct ICoreWebView2 : IUnknown {
    ZELQ_WV2_IID(0x76ECEACB, 0x0462, 0x4D94, 0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E);
    ZELQ_WV2_M(get_Settings, ICoreWebView2Settings** settings);
    ZELQ_WV2_M(get_Source, LPWSTR* uri);
    ZELQ_WV2_M(Navigate, LPCWSTR uri);
    ZELQ_WV2_M(NavigateToString, LPCWSTR html);
    ZELQ_WV2_EVENT(NavigationStarting, IUnknown);
    ZELQ_WV2_EVENT(ContentLoading, IUnknown);
    ZELQ_WV2_EVENT(SourceChanged, IUnknown);
    ZELQ_WV2_EVENT(HistoryChanged, IUnknown);
    ZELQ_WV2_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler);
    ZELQ_WV2_EVENT(FrameNavigationStarting, IUnknown);
    ZELQ_WV2_EVENT(FrameNavigationCompleted, IUnknown);
    ZELQ_WV2_EVENT(ScriptDialogOpening, IUnknown);
    ZELQ_WV2_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler);
    ZELQ_WV2_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler);
    ZELQ_WV2_M(AddScriptToExecuteOnDocumentCreated, LPCWSTR script,
               ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler);
    ZELQ_WV2_M(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR id);
    ZELQ_WV2_M(ExecuteScript, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler);
    ZELQ_WV2_M(CapturePreview, INT32 format, IUnknown* stream, IUnknown* handler);
    ZELQ_WV2_M(Reload);
    ZELQ_WV2_M(PostWebMessageAsJson, LPCWSTR json);
    ZELQ_WV2_M(PostWebMessageAsString, LPCWSTR text);
    ZELQ_WV2_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler);
    ZELQ_WV2_M(CallDevToolsProtocolMethod, LPCWSTR method, LPCWSTR paramsJson, IUnknown* handler);
    ZELQ_WV2_M(get_BrowserProcessId, UINT32* pid);
    ZELQ_WV2_M(get_CanGoBack, BOOL* value);
    ZELQ_WV2_M(get_CanGoForward, BOOL* value);
    ZELQ_WV2_M(GoBack);
    ZELQ_WV2_M(GoForward);
    ZELQ_WV2_M(GetDevToolsProtocolEventReceiver, LPCWSTR eventName, IUnknown** receiver);
    ZELQ_WV2_M(Stop);
    ZELQ_WV2_EVENT(NewWindowRequested, IUnknown);
    ZELQ_WV2_EVENT(DocumentTitleChanged, IUnknown);
    ZELQ_WV2_M(get_DocumentTitle, LPWSTR* title);
    ZELQ_WV2_M(AddHostObjectToScript, LPCWSTR name, VARIANT* object);
    ZELQ_WV2_M(RemoveHostObjectFromScript, LPCWSTR name);
    ZELQ_WV2_M(OpenDevToolsWindow);
    ZELQ_WV2_EVENT(ContainsFullScreenElementChanged, IUnknown);
    ZELQ_WV2_M(get_ContainsFullScreenElement, BOOL* value);
    ZELQ_WV2_EVENT(WebResourceRequested, IUnknown);
    ZELQ_WV2_M(AddWebResourceRequestedFilter, LPCWSTR uri, INT32 context);
    ZELQ_WV2_M(RemoveWebResourceRequestedFilter, LPCWSTR uri, INT32 context);
    ZELQ_WV2_EVENT(WindowCloseRequested, IUnknown);
};

#undef ZELQ_WV2_EVENT
#undef ZELQ_WV2_PROPERTY
#undef ZELQ_WV2_M
#undef ZELQ_WV2_IID

// Entry points: the loader library's public one and the runtime's internal
// one (its first parameter is a C++ bool, one byte).
using CreateEnvironmentWithOptions = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

inline constexpr char loaderExport[] = "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr char runtimeExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace zelq::wv2
