// Drives the update from the command line so a test can watch a real process
// swap itself. Prints what it sees, one tab-separated line each:
//   error <message> [<system text>]       the update failed; the system's text
//                                         for the error's code when it has one
//   answer <text> / event <op> <status> <error>   page handler and its events
//   run ADDRESS [SIGNER]   selfUpdate, the page handler's task; on success the
//                          process ends with 0
//   unpinned ADDRESS       selfUpdate with no signer keys to check against
//   page ADDRESS... ["wait" ADDRESS...]   page handler calls; "wait" waits for
//                          the events of the calls before it
//   undo ADDRESS           the move-in of the new file fails after the running
//                          file was moved aside
//   closing ADDRESS        the window closes (waitForSwap) mid-swap
//   stall ADDRESS LATER    the page handler with ADDRESS, whose server goes
//                          silent, with a 2 s stall limit, its event shown as
//                          an error; then the page handler with LATER, waiting
//                          for its event
//   bounded BYTES MS ADDRESS LATER   the same within a download bound of
//                          BYTES and MS milliseconds
//   replace ADDRESS        just before the new build starts, try to write,
//                          delete and rename it: prints "replace <what
//                          worked>" ("replace nothing" when all failed)
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/sys.h"
#include "app/update/testing.h"
#include "app/update/update.h"
#include "tests/support/events.h"

namespace {

std::mutex mu;
std::condition_variable changed;
int events = 0;
// Events still to come that are an update's outcome, shown as errors.
int outcomes = 0;

void say(const std::string& line) {
    std::lock_guard lock(mu);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool present(const std::string& path) {
    return GetFileAttributesW(zelq::sys::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int reportError(const zelq::Result<void>& r) {
    if (r) return 0;
    unsigned long code = r.error().code();
    say("error\t" + r.error().message() + (code ? "\t" + zelq::sys::systemMessage(code) : ""));
    return 1;
}

// The page's side of the event channel: events go to standard output.
void showEvent(const zelq::Event& e) {
    auto field = [&](const char* k) { auto it = e.find(k); return it == e.end() ? std::string() : it->second; };
    bool outcome = false;
    {
        std::lock_guard lock(mu);
        if (outcomes > 0) --outcomes, outcome = true;
    }
    if (outcome) say("error\t" + field("error"));
    else say("event\t" + field("op") + "\t" + field("status") + "\t" + field("error"));
    std::lock_guard lock(mu);
    ++events;
    changed.notify_all();
}

bool waitForEvents(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return events >= n; });
}

// The page handler with `first`, whose failure shows as an error line (on
// success the process ends with 0), then with `later`: a refusal as "update
// already in progress" would show the first one still holding the update.
int thenAnother(const std::string& first, const std::string& later) {
    {
        std::lock_guard lock(mu);
        outcomes = 1;
    }
    if (std::string answer = zelq::updatePage(first); answer != "started") say("error\tanswered " + answer);
    if (!waitForEvents(1)) return 3;
    say("answer\t" + zelq::updatePage(later));
    return waitForEvents(2) ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    zelq::test::receiveEvents(showEvent);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) return 2;
    const std::string& mode = args[0];

    if (mode == "run") {
        zelq::UpdateOptions options;
        if (args.size() > 2) options.signer = args[2];
        zelq::setUpdateOptions(options);
        return reportError(zelq::selfUpdate(args[1]));
    }
    if (mode == "unpinned") {
        zelq::UpdateOptions options;
        options.signerKeys = {};
        zelq::setUpdateOptions(options);
        return reportError(zelq::selfUpdate(args[1]));
    }
    if (mode == "page") {
        int calls = 0;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "wait") {
                if (!waitForEvents(calls)) return 3;
                continue;
            }
            ++calls;
            say("answer\t" + zelq::updatePage(args[i]));
        }
        return waitForEvents(calls) ? 0 : 3;
    }
    if (mode == "undo") {
        zelq::UpdateOptions options;
        options.betweenRenames = [] { return zelq::Result<void>(zelq::fail("move-in refused by the test")); };
        zelq::setUpdateOptions(options);
        return reportError(zelq::selfUpdate(args[1]));
    }
    if (mode == "closing") {
        // The window closes while the running file is moved aside: the way out
        // must wait until the program path holds a file again.
        std::string program = zelq::files::programPath().value();
        std::thread closer;
        zelq::UpdateOptions options;
        options.betweenRenames = [&] {
            closer = std::thread([&] {
                zelq::waitForSwap();
                say(std::string("after waitForSwap\t") + (present(program) ? "program present" : "program missing"));
            });
            Sleep(500);  // give the closer every chance to get through too early
            return zelq::Result<void>(zelq::fail("move-in refused by the test"));
        };
        zelq::setUpdateOptions(options);
        int code = reportError(zelq::selfUpdate(args[1]));
        closer.join();
        return code;
    }
    if (mode == "stall" && args.size() == 3) {
        zelq::UpdateOptions options;
        options.stallLimit = std::chrono::seconds(2);
        zelq::setUpdateOptions(options);
        return thenAnother(args[1], args[2]);
    }
    if (mode == "bounded" && args.size() == 5) {
        zelq::UpdateOptions options;
        options.limits = {std::stoull(args[1]), std::chrono::milliseconds(std::stoll(args[2]))};
        zelq::setUpdateOptions(options);
        return thenAnother(args[3], args[4]);
    }
    if (mode == "replace") {
        zelq::UpdateOptions options;
        options.beforeStart = [](const std::string& program) {
            std::wstring path = zelq::sys::widen(program);
            std::string worked;
            HANDLE w = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
            if (w != INVALID_HANDLE_VALUE) worked += " write", CloseHandle(w);
            if (MoveFileExW(path.c_str(), (path + L".moved").c_str(), 0)) {
                worked += " rename";
                MoveFileExW((path + L".moved").c_str(), path.c_str(), 0);
            }
            HANDLE d = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            if (d != INVALID_HANDLE_VALUE) worked += " delete", CloseHandle(d);
            say("replace\t" + (worked.empty() ? std::string("nothing") : worked.substr(1)));
        };
        zelq::setUpdateOptions(options);
        return reportError(zelq::selfUpdate(args[1]));
    }
    return 2;
}
