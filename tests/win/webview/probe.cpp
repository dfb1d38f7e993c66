// A small program on the web view host, started by the tests the way the
// entry starts zelq.exe. What it does in the page is seen through the
// stand-in runtime (every evaluate() is reported there).
//
//   webview_probe [--apartment mta] [--allow ORIGIN] [--title T] [--size W H] [--script JS] [--navigate URL]
//   webview_probe --try-load NAME...   (reports whether LoadLibraryW finds each NAME)
//
// Page messages it understands (a JSON string from the page):
//   "echo"              evaluates: echo <source> <json>
//   "dispatch T N"      T threads each dispatch N tasks; task i of thread t
//                       evaluates: seq <t> <i> <1 if on the main thread else 0>
//   "nested"            dispatches A (which dispatches C) and B: evaluates
//                       nested A, nested B, nested C
//   "size W H"          setSize(W, H); "title T" setTitle(T)
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/webview/host.h"
#include "platform/win32/dll.h"

using namespace zelq;

namespace {

DWORD mainThread;
webview::View* view;

std::string allowed;

bool sameOriginPrefix(std::string_view uri) {
    // Test code: the real origin check is the bridge's.
    return !allowed.empty() && (uri == allowed || uri.starts_with(allowed + "/"));
}

struct DispatchWork {
    int thread, count;
};

// Thread t dispatches count tasks; task i evaluates "seq t i <on main>".
DWORD WINAPI dispatchMany(void* p) {
    auto* work = static_cast<DispatchWork*>(p);
    int t = work->thread, n = work->count;
    delete work;
    for (int i = 0; i < n; ++i)
        webview::dispatch(view, [t, i] {
            bool onMain = GetCurrentThreadId() == mainThread;
            webview::evaluate(view, "seq " + std::to_string(t) + " " + std::to_string(i) + " " + (onMain ? "1" : "0"));
        });
    return 0;
}

void onPageMessage(std::string_view source, std::string_view json) {
    std::string text(json);
    if (text.size() >= 2 && text.front() == '"') text = text.substr(1, text.size() - 2);
    int a = 0, b = 0;
    char word[256] = "";
    if (text == "echo") {
        webview::evaluate(view, "echo " + std::string(source) + " " + std::string(json));
    } else if (sscanf(text.c_str(), "dispatch %d %d", &a, &b) == 2) {
        for (int t = 0; t < a; ++t) {
            // System threads, not std::thread: MinGW's pthreads layer now and
            // then starts a detached std::thread with a null state under Wine
            // (the thread faults in execute_native_thread_routine).
            auto* work = new DispatchWork{t, b};
            HANDLE h = CreateThread(nullptr, 0, dispatchMany, work, 0, nullptr);
            if (h) CloseHandle(h);
            else delete work;
        }
    } else if (text == "nested") {
        webview::dispatch(view, [] {
            webview::evaluate(view, "nested A");
            webview::dispatch(view, [] { webview::evaluate(view, "nested C"); });
        });
        webview::dispatch(view, [] { webview::evaluate(view, "nested B"); });
    } else if (sscanf(text.c_str(), "size %d %d", &a, &b) == 2) {
        webview::setSize(view, a, b);
        webview::evaluate(view, "sized");
    } else if (sscanf(text.c_str(), "title %255s", word) == 1) {
        webview::setTitle(view, word);
        webview::evaluate(view, "titled");
    }
}

}  // namespace

int main(int argc, char** argv) {
    sys::restrictDllSearch();
    std::vector<std::string> args(argv + 1, argv + argc);

    if (!args.empty() && args[0] == "--try-load") {
        for (size_t i = 1; i < args.size(); ++i) {
            HMODULE m = LoadLibraryA(args[i].c_str());
            printf("load %s: %s\n", args[i].c_str(), m ? "loaded" : "not found");
        }
        return 0;
    }

    mainThread = GetCurrentThreadId();

    std::string title, script, address, apartment;
    int width = 0, height = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        auto next = [&] { return i + 1 < args.size() ? args[++i] : std::string(); };
        if (args[i] == "--allow") allowed = next();
        else if (args[i] == "--title") title = next();
        else if (args[i] == "--size") width = std::stoi(next()), height = std::stoi(next());
        else if (args[i] == "--script") script = next();
        else if (args[i] == "--navigate") address = next();
        else if (args[i] == "--apartment") apartment = next();
    }
    // --apartment mta: start from a thread already in the wrong COM apartment.
    // Otherwise the thread has joined none, like the entry's.
    if (apartment == "mta") CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    webview::Options options;
    options.grantClipboardRead = sameOriginPrefix;
    options.warn = [](const Error& problem) { fprintf(stderr, "warning: %s\n", problem.message().c_str()); };
    auto created = webview::create(options);
    if (!created) {
        fprintf(stderr, "%s\n", created.error().message().c_str());
        return 1;
    }
    view = *created;
    if (!title.empty()) webview::setTitle(view, title);
    if (width) webview::setSize(view, width, height);
    if (!script.empty()) {
        if (auto r = webview::addScriptOnDocumentCreated(view, script); !r)
            fprintf(stderr, "script: %s\n", r.error().message().c_str());
    }
    webview::onMessage(view, onPageMessage);
    if (!address.empty()) webview::navigate(view, address);
    auto ran = webview::run(view);
    webview::destroy(view);
    if (!ran) {
        fprintf(stderr, "%s\n", ran.error().message().c_str());
        return 1;
    }
    printf("closed\n");
    return 0;
}
