// The web view window host: one top-level window, the WebView2 controller in
// it, the main thread's message loop and its task queue.
#include "platform/webview/host.h"

#include <objbase.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/webview/com.h"
#include "platform/webview/loader.h"
#include "platform/webview/queue.h"
#include "platform/webview/wv2.h"
#include "platform/win32/account.h"
#include "platform/win32/files.h"
#include "platform/win32/folders.h"
#include "platform/win32/handle.h"
#include "core/devtrace.h"
#include "core/pagebridge.h"
#include "core/paths.h"
#include "core/profile.h"
#include "core/recovery.h"
#include "platform/win32/sys.h"

namespace zelq::webview {

using namespace wv2;
using com::Callback;
using com::com_ptr;

struct View {
    HWND hwnd = nullptr;  // null once the window is gone
    DWORD thread = 0;
    Options options;
    std::wstring profile;
    com_ptr<ICoreWebView2Controller> controller;
    com_ptr<ICoreWebView2> webview;
    com_ptr<ICoreWebView2ExecuteScriptCompletedHandler> ignoreResult;
    std::optional<Token> messageToken, permissionToken, processFailedToken, navigationToken;
    MessageHandler onMessage;
    NavigationHandler onNavigationCompleted;
    // The environment of the current browser, kept while a handler waits
    // for its browser process to end.
    com_ptr<ICoreWebView2Environment> environment;
    com_ptr<ICoreWebView2Environment5> exitWatch;
    std::optional<Token> exitToken;
    // Run once, at the next top-level navigation that completes.
    std::function<void()> onceNavigated;
    std::wstring notice;  // shown in the window while it has no browser
    bool closeAsked = false;  // a close held back by Options::mayClose

    // What a new browser in this window is given again after the old one's
    // browser process has ended.
    std::vector<std::string> documentScripts;
    std::string startAddress;  // the first address navigated to
    Recoveries rendererRecoveries, browserRecoveries;
    Hang hang;
    bool probing = false;  // a script that asks the hung document for an answer is pending
    com_ptr<ICoreWebView2ExecuteScriptCompletedHandler> probeDone;
    std::optional<Error> fatal;  // why run() ends with an error

    MainQueue tasks;
};

namespace {

constexpr wchar_t windowClass[] = L"webview";
// Thread message: the browser process has ended; make a new one.
constexpr UINT restartBrowser = WM_APP + 1;

using EnvironmentCompleted = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                      ICoreWebView2Environment*>;
using ControllerCompleted =
    Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using MessageReceived = Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                 ICoreWebView2WebMessageReceivedEventArgs*>;
using PermissionRequested = Callback<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2PermissionRequestedEventArgs*>;
using ScriptAdded = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptDone = Callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using ProcessFailed =
    Callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using NavigationCompleted = Callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                     ICoreWebView2NavigationCompletedEventArgs*>;
using BrowserExited = Callback<ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*, IUnknown*>;

// A string the runtime allocated for us.
std::string takeString(LPWSTR s) {
    sys::CoTaskMemory owner(s);
    return s ? sys::narrow(s) : std::string();
}

// Start-up failures reach standard error as one line.
Error oneLine(const Error& e) {
    std::string m = e.message();
    for (char& c : m)
        if (c == '\r' || c == '\n') c = ' ';
    return Error::withCode(std::move(m), e.code());
}

void putBounds(View* v) {
    RECT r;
    if (v->controller && v->hwnd && GetClientRect(v->hwnd, &r)) v->controller->put_Bounds(r);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* v = static_cast<View*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        v->hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(v));
    }
    auto* v = reinterpret_cast<View*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!v) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
    case WM_SIZE:
        putBounds(v);
        break;
    case WM_MOVE:
    case WM_MOVING:
        if (v->controller) v->controller->NotifyParentWindowPositionChanged();
        break;
    case WM_NCLBUTTONDOWN:
        // Clicking the frame takes keyboard focus out of the page.
        SetFocus(hwnd);
        break;
    case WM_EXITSIZEMOVE:
    case WM_EXITMENULOOP:
        v->tasks.wake();
        break;
    case WM_CLOSE:
        // Held while the program file is being handed over to a new build:
        // the close happens once that is settled.
        if (v->options.mayClose && !v->options.mayClose()) {
            v->closeAsked = true;
            return 0;
        }
        DestroyWindow(hwnd);
        return 0;
    case WM_QUERYENDSESSION:
        if (v->options.mayClose && !v->options.mayClose()) return FALSE;
        break;
    case WM_PAINT:
        if (v->controller || v->notice.empty()) break;
        {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            SetBkMode(dc, TRANSPARENT);
            DrawTextW(dc, v->notice.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            EndPaint(hwnd, &ps);
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        v->hwnd = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        break;
    }
    // WM_ACTIVATE is left to the default handling, which focuses the frame:
    // activation does not move focus into the page.
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void recoverBrowser(View* v);

void handleMessage(View* v, MSG& msg) {
    if (msg.hwnd == nullptr && msg.message == WM_APP) {
        v->tasks.drain();
        return;
    }
    if (msg.hwnd == nullptr && msg.message == restartBrowser) {
        recoverBrowser(v);
        return;
    }
    if (v->hwnd && IsDialogMessageW(v->hwnd, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

// Runs the loop until done() holds. WM_QUIT (the window was closed) stops it
// with the error `closed` and is posted again for the outer loop when repost
// is set.
template <class Done>
Result<void> pumpUntil(View* v, Done done, const char* closed, bool repost) {
    MSG msg;
    while (!done()) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) return fail(sys::lastError("read window messages"));
        if (got == 0) {
            if (repost) PostQuitMessage(int(msg.wParam));
            return fail(closed);
        }
        handleMessage(v, msg);
    }
    return {};
}

// The browser's profile: a folder named as the program file, in the user's
// roaming application data below the profile folder that the machine's
// profile list names. The elevated process makes it one element at a time
// relative to the folder before it, refusing links and network volumes on
// the way, so the user cannot aim it elsewhere (an Administrators-owned
// folder where the user likes, a connection to a host of the user's choice).
Result<std::wstring> profileFolder() {
    std::string exe = ZELQ_TRY(files::programPath());
    auto made = [&]() -> Result<files::Folder> {
        std::string root = ZELQ_TRY(files::profileDir());
        std::vector<std::string> below = ZELQ_TRY(roamingBelowProfile(root, files::roamingDir().value_or("")));
        below.push_back(exe.substr(exe.find_last_of("\\/") + 1));
        files::Folder profile = ZELQ_TRY(files::openFolder(root));
        return files::makeDirsIn(profile, below);
    }();
    if (!made) return fail(wrap(made.error(), "browser profile folder"));
    return sys::widen(made->path);
}

Result<void> registerClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = windowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail(sys::lastError("register window class"));
    return {};
}

// Shared by one try and the completion handlers, which the runtime may call
// after the try has been given up (timed out, or the window was closed).
struct Startup {
    HWND parent = nullptr;
    bool done = false;
    const char* step = "create browser environment";
    std::optional<Error> error;
    com_ptr<ICoreWebView2Controller> controller;
    com_ptr<ICoreWebView2Environment> environment;

    void failWith(Error e) {
        if (done) return;
        done = true;
        error = std::move(e);
    }
};

constexpr char closedEarly[] = "window closed before the browser was ready";

// Wakes the thread's message loop now and then, so that a wait can notice
// that its time is up while no message comes: a timer of the window's own
// (WM_TIMER goes to its default handling).
struct Ticker {
    static constexpr UINT_PTR id = 0x7a31;
    HWND hwnd;
    explicit Ticker(HWND w) : hwnd(w) {
        if (hwnd) SetTimer(hwnd, id, 100, nullptr);
    }
    ~Ticker() {
        if (hwnd && IsWindow(hwnd)) KillTimer(hwnd, id);
    }
};

// A call that hands back an object: its failure, or E_POINTER when it
// reported success and handed back nothing.
HRESULT outcome(HRESULT hr, const void* object) { return FAILED(hr) ? hr : object ? S_OK : E_POINTER; }

// One try: asks for a fresh environment, then for the controller in our
// window, and waits at most limitMs for both.
Result<com_ptr<ICoreWebView2Controller>> startBrowserOnce(View* v, uint64_t limitMs, bool repostQuit) {
    auto s = std::make_shared<Startup>();
    s->parent = v->hwnd;
    auto controllerDone = ControllerCompleted::make([s](HRESULT hr, ICoreWebView2Controller* c) {
        if (s->done) {
            // Too late: this try was given up, and a browser left in the
            // window would sit beside the next one.
            if (SUCCEEDED(hr) && c) c->Close();
            return S_OK;
        }
        if (HRESULT got = outcome(hr, c); FAILED(got)) {
            s->failWith(sys::hresultError("create browser", got));
            return S_OK;
        }
        s->controller = com_ptr<ICoreWebView2Controller>::share(c);
        s->done = true;
        return S_OK;
    });
    auto environmentDone = EnvironmentCompleted::make([s, controllerDone](HRESULT hr, ICoreWebView2Environment* env) {
        if (s->done) return S_OK;
        if (HRESULT got = outcome(hr, env); FAILED(got)) {
            s->failWith(sys::hresultError("create browser environment", got));
            return S_OK;
        }
        s->step = "create browser";
        s->environment = com_ptr<ICoreWebView2Environment>::share(env);
        HRESULT h = env->CreateCoreWebView2Controller(s->parent, controllerDone.get());
        if (FAILED(h)) s->failWith(sys::hresultError("create browser", h));
        return S_OK;
    });
    ZELQ_TRY(startEnvironment(v->profile, sys::widen(v->options.browserArguments), environmentDone.get()));
    Ticker ticker(v->hwnd);
    uint64_t deadline = GetTickCount64() + limitMs;
    ZELQ_TRY(pumpUntil(
        v,
        [&] {
            // A creation that never completes: give this try up.
            if (!s->done && GetTickCount64() >= deadline) s->failWith(sys::hresultError(s->step, HRESULT(browserTimeout)));
            return s->done;
        },
        closedEarly, repostQuit));
    if (s->error) return fail(*s->error);
    v->environment = s->environment;
    return s->controller;
}

// Waits ms while the window keeps working; fails when it is closed.
Result<void> pause(View* v, uint64_t ms, bool repostQuit) {
    Ticker ticker(v->hwnd);
    uint64_t until = GetTickCount64() + ms;
    return pumpUntil(v, [&] { return GetTickCount64() >= until; }, closedEarly, repostQuit);
}

// Tries again, each time with a fresh environment, while the failure is one
// a later try can cure (a profile folder still held by the browser of a
// program instance that is ending, a creation that never completes), for
// about startBudgetMs in all. The error is the last try's.
Result<com_ptr<ICoreWebView2Controller>> startBrowser(View* v, bool repostQuit) {
    uint64_t began = GetTickCount64();
    for (int tries = 1;; ++tries) {
        auto c = startBrowserOnce(v, startTryLimit(GetTickCount64() - began), repostQuit);
        if (c || !v->hwnd) return c;  // a closed window ends it at once
        auto delay = startRetryDelay(uint32_t(c.error().code()), tries, GetTickCount64() - began);
        if (!delay) return c;
        ZELQ_TRY(pause(v, *delay, repostQuit));
    }
}

// Ends run() with the error as its one-line reason.
void giveUp(View* v, Error e) {
    if (!v->fatal) v->fatal = oneLine(e);
    if (v->hwnd) DestroyWindow(v->hwnd);
}

// Asks the document for an answer: the completion of this script is the
// first sign that a hung renderer runs again. One at a time.
void probe(View* v) {
    if (v->probing || !v->webview || !v->probeDone) return;
    v->probing = SUCCEEDED(v->webview->ExecuteScript(L"0", v->probeDone.get()));
}

std::string failedTimes(const char* what) {
    return std::string(what) + " " + std::to_string(recoveryLimit + 1) + " times within " +
           std::to_string(recoveryWindowMs / 1000) + " s";
}

// A failed renderer is replaced by the runtime with an error page: reloaded.
// A hung one is reported again every few seconds while it hangs: one
// incident, left alone until it answers or outlasts the bound. A browser
// process that ended has closed the view: a new one is made in the same
// window, outside the runtime's call. Other processes (GPU, utility, a
// frame's renderer) the runtime restarts by itself.
void onProcessFailed(View* v, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        onAnswer(v->hang);  // whatever hung has gone with its process
        if (!allowRecovery(v->rendererRecoveries, GetTickCount64())) {
            giveUp(v, Error(failedTimes("page renderer failed")));
            return;
        }
        if (v->webview) v->webview->Reload();
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        switch (onUnresponsive(v->hang, GetTickCount64(), v->options.hangReloadMs)) {
        case HangStep::began:
            if (!allowRecovery(v->rendererRecoveries, GetTickCount64())) {
                giveUp(v, Error(failedTimes("page renderer failed")));
                return;
            }
            break;
        case HangStep::wait:
            break;
        case HangStep::reload:
            // The old document's probe may never complete: ask the new one.
            if (v->webview) v->webview->Reload();
            v->probing = false;
            break;
        }
        probe(v);
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // A build that is being handed over to, or is handing over, does
        // not bring its browser back: the hand-over decides.
        if (v->options.mayRecover && !v->options.mayRecover()) return;
        if (!allowRecovery(v->browserRecoveries, GetTickCount64())) {
            giveUp(v, Error(failedTimes("browser process ended")));
            return;
        }
        PostThreadMessageW(v->thread, restartBrowser, 0, 0);
        return;
    default:
        return;
    }
}

// Everything create() needs once the controller is there.
Result<void> setUpBrowser(View* v) {
    HRESULT hr = v->controller->get_CoreWebView2(v->webview.put());
    if (hr = outcome(hr, v->webview.get()); FAILED(hr)) return fail(sys::hresultError("get browser view", hr));

    com_ptr<ICoreWebView2Settings> settings;
    hr = v->webview->get_Settings(settings.put());
    hr = outcome(hr, settings.get());
    if (SUCCEEDED(hr)) hr = settings->put_AreDefaultContextMenusEnabled(FALSE);
    if (SUCCEEDED(hr)) hr = settings->put_AreDevToolsEnabled(FALSE);
    if (FAILED(hr)) return fail(sys::hresultError("apply browser settings", hr));

    // Clipboard-read is granted only where the options allow it; every other
    // request keeps the browser's default handling (normally a prompt).
    auto permission = PermissionRequested::make([v](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        PermissionKind kind{};
        if (!args || FAILED(args->get_PermissionKind(&kind)) || kind != permissionClipboardRead) return S_OK;
        LPWSTR uri = nullptr;
        if (FAILED(args->get_Uri(&uri))) return S_OK;
        std::string origin = takeString(uri);
        if (v->options.grantClipboardRead && v->options.grantClipboardRead(origin)) args->put_State(permissionAllow);
        return S_OK;
    });
    Token token{};
    hr = v->webview->add_PermissionRequested(permission.get(), &token);
    if (FAILED(hr)) return fail(sys::hresultError("watch permission requests", hr));
    v->permissionToken = token;

    auto message = MessageReceived::make([v](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        onAnswer(v->hang);  // the document runs script again
        if (!args || !v->onMessage) return S_OK;
        LPWSTR json = nullptr;
        if (FAILED(args->get_WebMessageAsJson(&json)) || !json) return S_OK;
        sys::CoTaskMemory jsonOwner(json);
        // Any document can post any message; one that no call needs is
        // dropped before it is converted on this thread.
        if (wcslen(json) > maxMessageUnits) return S_OK;
        std::string jsonText = sys::narrow(json);
        LPWSTR source = nullptr;
        if (FAILED(args->get_Source(&source))) source = nullptr;
        v->onMessage(takeString(source), jsonText);
        return S_OK;
    });
    hr = v->webview->add_WebMessageReceived(message.get(), &token);
    if (FAILED(hr)) return fail(sys::hresultError("watch page messages", hr));
    v->messageToken = token;

    auto failed = ProcessFailed::make([v](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (args && SUCCEEDED(args->get_ProcessFailedKind(&kind))) onProcessFailed(v, kind);
        return S_OK;
    });
    hr = v->webview->add_ProcessFailed(failed.get(), &token);
    if (FAILED(hr)) return fail(sys::hresultError("watch browser processes", hr));
    v->processFailedToken = token;

    auto navigated = NavigationCompleted::make([v](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL success = FALSE;
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        if (!args || FAILED(args->get_IsSuccess(&success))) success = FALSE;
        if (args && FAILED(args->get_WebErrorStatus(&status))) status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        if (v->onNavigationCompleted) v->onNavigationCompleted(success != FALSE, int32_t(status));
        if (auto once = std::exchange(v->onceNavigated, nullptr)) once();
        return S_OK;
    });
    hr = v->webview->add_NavigationCompleted(navigated.get(), &token);
    if (FAILED(hr)) return fail(sys::hresultError("watch navigations", hr));
    v->navigationToken = token;

    v->ignoreResult = ScriptDone::make(nullptr);
    v->probing = false;
    v->probeDone = ScriptDone::make([v](HRESULT hr, LPCWSTR) {
        v->probing = false;
        if (SUCCEEDED(hr)) onAnswer(v->hang);
        return S_OK;
    });

    RECT r;
    if (!GetClientRect(v->hwnd, &r)) return fail(sys::lastError("read window size"));
    hr = v->controller->put_Bounds(r);
    if (FAILED(hr)) return fail(sys::hresultError("size browser", hr));
    return {};
}

// Elevated as another account than the desktop's user, the browser (which the
// runtime starts through the shell, as the shell's user) cannot use our
// profile: say so in one line rather than leave the runtime to fail behind
// its own dialog. When either account cannot be read, the runtime decides.
Result<void> checkBrowserAccount(const Options& options) {
    auto program = accounts::programAccount();
    auto desktop = accounts::desktopAccount();
    for (const Error* e : {program ? nullptr : &program.error(), desktop ? nullptr : &desktop.error()})
        if (e && options.warn) options.warn(wrap(*e, "check the browser's account"));
    if (!program || !desktop) return {};
    if (auto problem = browserAccountProblem(*program, *desktop)) return fail(*problem);
    return {};
}

Result<void> addDocumentScript(View* v, std::string_view script, bool repostQuit) {
    struct Outcome {
        bool done = false;
        HRESULT hr = S_OK;
    };
    auto out = std::make_shared<Outcome>();
    auto added = ScriptAdded::make([out](HRESULT hr, LPCWSTR) {
        out->done = true;
        out->hr = hr;
        return S_OK;
    });
    HRESULT hr = v->webview->AddScriptToExecuteOnDocumentCreated(sys::widen(script).c_str(), added.get());
    if (FAILED(hr)) return fail(sys::hresultError("add document script", hr));
    if (auto r = pumpUntil(v, [&] { return out->done; }, "window closed", repostQuit); !r)
        return fail(wrap(r.error(), "add document script"));
    if (FAILED(out->hr)) return fail(sys::hresultError("add document script", out->hr));
    return {};
}

// Lets go of the view's browser: its handlers, then its controller. After a
// browser process has ended the runtime has closed it already.
void dropBrowser(View* v) {
    if (v->webview) {
        if (v->messageToken) v->webview->remove_WebMessageReceived(*v->messageToken);
        if (v->permissionToken) v->webview->remove_PermissionRequested(*v->permissionToken);
        if (v->processFailedToken) v->webview->remove_ProcessFailed(*v->processFailedToken);
        if (v->navigationToken) v->webview->remove_NavigationCompleted(*v->navigationToken);
    }
    if (v->controller) v->controller->Close();
    v->webview.reset();
    v->controller.reset();
    v->messageToken.reset();
    v->permissionToken.reset();
    v->processFailedToken.reset();
    v->navigationToken.reset();
}

Result<void> remakeBrowser(View* v);

// A new browser in the same window, set up as the first one was, back on the
// start address. Tasks go on meanwhile; what they report before a portal
// document is back finds no document and is dropped.
void recoverBrowser(View* v) {
    if (!v->hwnd) return;
    dropBrowser(v);
    if (auto r = remakeBrowser(v); !r) {
        if (v->hwnd) giveUp(v, wrap(r.error(), "restart browser"));
        return;
    }
    if (!v->startAddress.empty()) v->webview->Navigate(sys::widen(v->startAddress).c_str());
}

// A new browser for the window, set up as the first one was (its document
// scripts again), not yet navigated. A hang of the old document ends with it.
Result<void> remakeBrowser(View* v) {
    onAnswer(v->hang);
    auto c = startBrowser(v, true);
    if (!c) return fail(c.error());
    v->controller = std::move(*c);
    ZELQ_TRY(setUpBrowser(v));
    // As at start-up, a script that cannot be added is left out.
    for (const std::string& script : v->documentScripts)
        if (!addDocumentScript(v, script, true) && !v->hwnd) return fail(closedEarly);
    return {};
}

Result<View*> createView(const Options& options) {
    ZELQ_TRY(checkBrowserAccount(options));
    std::wstring profile = ZELQ_TRY(profileFolder());
    ZELQ_TRY(registerClass());

    auto v = std::make_unique<View>();
    v->thread = GetCurrentThreadId();
    v->tasks.setThread(v->thread);
    v->options = options;
    v->profile = profile;
    HWND hwnd = CreateWindowExW(0, windowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480,
                                nullptr, nullptr, GetModuleHandleW(nullptr), v.get());
    if (!hwnd) return fail(sys::lastError("create window"));
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    SetFocus(hwnd);
    ZELQ_TRACE("window shown");

    Result<void> started;
    if (auto c = startBrowser(v.get(), false)) {
        v->controller = std::move(*c);
        ZELQ_TRACE("browser ready");
        started = setUpBrowser(v.get());
    } else {
        started = fail(c.error());
    }
    if (!started) {
        destroy(v.get());
        // The closed window's WM_QUIT is ours, not the caller's.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        return fail(started.error());
    }
    return v.release();
}

}  // namespace

Result<View*> create(const Options& options) {
    // The runtime refuses a thread outside a single-threaded apartment, and
    // delivers its callbacks through this thread's message loop.
    HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(joined) && options.warn) options.warn(oneLine(sys::hresultError("join single-threaded apartment", joined)));
    auto v = createView(options);
    if (!v) return fail(oneLine(v.error()));
    return v;
}

void setTitle(View* v, std::string_view title) {
    if (v && v->hwnd) SetWindowTextW(v->hwnd, sys::widen(title).c_str());
}

void setSize(View* v, int width, int height) {
    if (!v || !v->hwnd) return;
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, DWORD(GetWindowLongPtrW(v->hwnd, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongPtrW(v->hwnd, GWL_EXSTYLE)));
    SetWindowPos(v->hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Result<void> addScriptOnDocumentCreated(View* v, std::string_view script) {
    if (!v || !v->webview) return fail("add document script: no browser");
    ZELQ_TRY(addDocumentScript(v, script, true));
    v->documentScripts.emplace_back(script);
    return {};
}

void onMessage(View* v, MessageHandler handler) {
    if (v) v->onMessage = std::move(handler);
}

void navigate(View* v, std::string_view address) {
    if (!v || !v->webview) return;
    if (v->startAddress.empty()) v->startAddress = address;
    v->webview->Navigate(sys::widen(address).c_str());
}

std::string currentAddress(View* v) {
    if (!v || !v->webview) return {};
    LPWSTR uri = nullptr;
    if (FAILED(v->webview->get_Source(&uri))) return {};
    return takeString(uri);
}

void evaluate(View* v, std::string_view script) {
    if (v && v->webview) v->webview->ExecuteScript(sys::widen(script).c_str(), v->ignoreResult.get());
}

void dispatch(View* v, std::function<void()> task) { v->tasks.dispatch(std::move(task)); }

void runOrDispatch(View* v, std::function<void()> task) { v->tasks.runOrDispatch(std::move(task)); }

void onNavigationCompleted(View* v, NavigationHandler handler) {
    if (v) v->onNavigationCompleted = std::move(handler);
}

void releaseBrowser(View* v, std::string_view notice, uint64_t boundMs) {
    if (!v) return;
    v->notice = sys::widen(notice);
    UINT32 pid = 0;
    if (v->webview && FAILED(v->webview->get_BrowserProcessId(&pid))) pid = 0;
    // The environment stays with the view until its handler has run, so
    // the runtime has somewhere to raise the event even past the bound.
    // Not make_shared: its deleter lookup brings in the type-info comparison.
    std::shared_ptr<bool> gone(new bool(false));
    v->exitWatch.reset();
    if (v->environment)
        v->environment->QueryInterface(ICoreWebView2Environment5::iid, reinterpret_cast<void**>(v->exitWatch.put()));
    if (v->exitWatch) {
        auto exited = BrowserExited::make([v, gone](ICoreWebView2Environment*, IUnknown*) {
            *gone = true;
            return S_OK;
        });
        Token token{};
        if (SUCCEEDED(v->exitWatch->add_BrowserProcessExited(exited.get(), &token))) v->exitToken = token;
        else v->exitWatch.reset();
    }
    // Runtimes before 94.0.992.31 have no such event: the process itself.
    sys::Handle process;
    if (!v->exitWatch && pid && pid != GetCurrentProcessId()) process = sys::Handle(OpenProcess(SYNCHRONIZE, FALSE, pid));
    dropBrowser(v);
    if (v->hwnd) InvalidateRect(v->hwnd, nullptr, TRUE);
    bool watching = v->exitWatch || process;
    Ticker ticker(v->hwnd);
    uint64_t until = GetTickCount64() + boundMs;
    (void)pumpUntil(
        v,
        [&] {
            if (*gone || (process && WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0)) return true;
            return !watching || GetTickCount64() >= until;
        },
        "window closed", true);
    if (*gone && v->exitWatch) {
        if (v->exitToken) v->exitWatch->remove_BrowserProcessExited(*v->exitToken);
        v->exitWatch.reset();
        v->exitToken.reset();
    }
}

Result<void> restoreBrowser(View* v, std::string_view address, std::function<void()> shown) {
    if (!v || !v->hwnd) return fail("no window");
    dropBrowser(v);
    ZELQ_TRY(remakeBrowser(v));
    v->notice.clear();
    v->startAddress = address;
    v->onceNavigated = std::move(shown);
    v->webview->Navigate(sys::widen(address).c_str());
    return {};
}

void bringToFront(View* v) {
    if (!v || !v->hwnd) return;
    if (IsIconic(v->hwnd)) ShowWindow(v->hwnd, SW_RESTORE);
    // Windows may refuse and flash the taskbar button instead.
    SetForegroundWindow(v->hwnd);
}

void closeIfAsked(View* v) {
    if (v && v->hwnd && std::exchange(v->closeAsked, false)) DestroyWindow(v->hwnd);
}

Result<void> run(View* v) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) handleMessage(v, msg);
    if (v->fatal) return fail(*v->fatal);
    return {};
}

// Closes the browser and the window. The View itself stays allocated: tasks
// still running on other threads may call dispatch() until the process ends,
// and their tasks are dropped.
void destroy(View* v) {
    if (!v) return;
    dropBrowser(v);
    v->ignoreResult.reset();
    v->probeDone.reset();
    v->onMessage = nullptr;
    if (v->hwnd) DestroyWindow(v->hwnd);
    v->tasks.close();
}

}  // namespace zelq::webview
