#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "core/paths.h"
#include "core/profile.h"
#include "core/text.h"
#include "app/events/events.h"
#include "app/events/tasks.h"
#include "app/tunnel/tunnel.h"

namespace zelq {
namespace {

// The client names the service after the configuration file: "zelq.conf" -> "zelq".
constexpr std::string_view kTunnelName = "zelq";
constexpr std::string_view kConfFile = "zelq.conf";
// Lets the service manager finish removing the old service before the new one is made.
constexpr std::chrono::milliseconds kSettle{700};

// "%v %s": the runner's text, a space, the client's output.
Error commandError(std::string_view context, const process::RunResult& ran) {
    std::string text = ran.error->message() + " " + ran.output;
    if (!context.empty()) text = std::string(context) + ": " + text;
    return Error::withCode(std::move(text), ran.error->code());
}

// Tunnel operations share one file, one installer copy and one tunnel: they
// run one at a time, in the order the page asked for them. A ticket is taken
// when the page calls, so arrival order holds however the tasks get scheduled.
struct Turns {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t next = 0, serving = 0;
    std::set<uint64_t> abandoned;  // tickets whose task never ran

    // Ends a ticket's turn, or marks it to be skipped when its turn comes.
    void release(uint64_t ticket) {
        {
            std::lock_guard lock(mu);
            if (ticket != serving) {
                abandoned.insert(ticket);
            } else {
                ++serving;
                while (abandoned.erase(serving)) ++serving;
            }
        }
        cv.notify_all();
    }
};

Turns& turns() {
    static Turns t;
    return t;
}

// Released when its task is done, or when the task is dropped unrun (no
// thread to be had): a lost operation must not hold up every later one.
struct Ticket {
    uint64_t number = 0;
    bool released = false;
    ~Ticket() {
        if (!released) turns().release(number);
    }
};

// The configuration folder, made below the user's profile folder one element
// at a time relative to the folder before it. Links at or above the profile
// folder are an administrator's (a moved C:\Users, a profile on a mounted
// volume) and are followed; below it the user could have planted them, and
// they are refused.
Result<files::Folder> makeConfDir(const ConnectOptions& options) {
    std::string dir = confDir();
    auto root = options.profileList.empty() ? files::profileDir() : files::profileDir(options.profileList);
    if (!root) return fail("mkdir " + dir + ": refused, " + root.error().message());
    auto below = elementsBelow(*root, dir);
    if (!below) return fail("mkdir " + dir + ": refused, it lies outside the user's profile folder " + *root);
    files::Folder profile = ZELQ_TRY(files::openFolder(*root));
    // Messages name the folders as the caller does.
    profile.path = dir.substr(0, cleanPath(*root).size());
    return files::makeDirsIn(profile, *below);
}

void queueOperation(std::string op, std::function<Result<void>()> work) {
    Turns& t = turns();
    auto ticket = std::make_shared<Ticket>();
    {
        std::lock_guard lock(t.mu);
        ticket->number = t.next++;
    }
    Result<void> started = startTask([&t, ticket, op, work = std::move(work)] {
        {
            std::unique_lock lock(t.mu);
            t.cv.wait(lock, [&] { return t.serving == ticket->number; });
        }
        Result<void> done = work();
        // Reported before the turn passes on: the next operation's event
        // (a fast failure, say) must not overtake this one.
        if (done) emitEvent({{"op", op}, {"status", "ok"}});
        else emitEvent({{"op", op}, {"status", "error"}, {"error", done.error().message()}});
        ticket->released = true;
        t.release(ticket->number);
    });
    // The unrun task has released its ticket as it went.
    if (!started) emitEvent({{"op", op}, {"status", "error"}, {"error", started.error().message()}});
}

}  // namespace

Result<void> connectWithConfig(std::string_view text) { return connectWithConfig(text, {}); }

Result<void> connectWithConfig(std::string_view text, const ConnectOptions& options) {
    if (isBlank(text)) return fail("empty config");
    ZELQ_TRY(ensureClient(options.client));
    files::Folder dir = ZELQ_TRY(makeConfDir(options));
    // The configuration reaches the client only as this file's content. It is
    // held open until the client has read it: no other process of the user
    // can change it in between (the client reads it with our rights).
    std::string path = confPath();
    files::Held held = ZELQ_TRY(files::writeHeldIn(dir, kConfFile, text));

    std::string exe = awgExe();
    (void)process::run(exe, {"/uninstalltunnelservice", std::string(kTunnelName)});  // there may be no tunnel yet
    std::this_thread::sleep_for(kSettle);
    process::RunResult ran = process::run(exe, {"/installtunnelservice", path});
    if (ran.error) return fail(commandError("start tunnel", ran));
    return {};
}

Result<void> disconnectTunnel() {
    process::RunResult ran = process::run(awgExe(), {"/uninstalltunnelservice", std::string(kTunnelName)});
    if (ran.error) return fail(commandError("", ran));
    return {};
}

std::string connectPage(std::string text) {
    queueOperation("connect", [text = std::move(text)] { return connectWithConfig(text); });
    return "started";
}

std::string disconnectPage() {
    queueOperation("disconnect", [] { return disconnectTunnel(); });
    return "started";
}

}  // namespace zelq
