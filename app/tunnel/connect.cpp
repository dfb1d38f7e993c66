#include <chrono>
#include <deque>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "core/paths.h"
#include "core/profile.h"
#include "core/text.h"
#include "app/events/events.h"
#include "app/events/tasks.h"
#include "app/tunnel/testing.h"
#include "app/tunnel/tunnel.h"

namespace zelq {
namespace {

// The client names the service after the configuration file: "zelq.conf" -> "zelq".
constexpr std::string_view kTunnelName = "zelq";
constexpr std::string_view kConfFile = "zelq.conf";
// Lets the service manager finish removing the old service before the new one is made.
constexpr std::chrono::milliseconds kSettle{700};

// Tunnel operations share one file, one installer copy and one tunnel: they
// run one at a time, in the order the page asked for them, taken from one
// queue by one drain at a time. Each operation still starts a task of its
// own, so that one whose task cannot start is reported at once; a task that
// finds a drain running leaves it the work and ends, and no thread waits for
// a turn.
struct Operation {
    std::string op;
    std::function<Result<void>()> work;
};

struct Serial {
    std::mutex mu;
    std::condition_variable idle;  // told when a drain stops
    std::deque<Operation> queue;
    bool draining = false;
    std::optional<std::string> refusal;  // while paused, what new calls are told
};

Serial& serial() {
    static Serial s;
    return s;
}

void drain() {
    Serial& s = serial();
    std::unique_lock lock(s.mu);
    if (s.draining) return;  // it takes everything queued before it stops
    s.draining = true;
    while (!s.queue.empty()) {
        Operation next = std::move(s.queue.front());
        s.queue.pop_front();
        lock.unlock();
        Result<void> done = next.work();
        // Reported before the next one starts: its event (a fast failure,
        // say) must not overtake this one.
        emitEvent(done ? succeeded(next.op) : failed(next.op, done.error()));
        lock.lock();
    }
    s.draining = false;
    s.idle.notify_all();
}

// The configuration folder, made below the user's profile folder one element
// at a time relative to the folder before it. Links at or above the profile
// folder are an administrator's (a moved C:\Users, a profile on a mounted
// volume) and are followed; below it the user could have planted them, and
// they are refused.
Result<files::Folder> makeConfDir() {
    std::string dir = confDir();
    std::string profileList = tunnelOptions().profileList;
    auto root = profileList.empty() ? files::profileDir() : files::profileDir(profileList);
    if (!root) return fail("mkdir " + dir + ": refused, " + root.error().message());
    auto below = elementsBelow(*root, dir);
    if (!below) return fail("mkdir " + dir + ": refused, it lies outside the user's profile folder " + *root);
    files::Folder profile = ZELQ_TRY(files::openFolder(*root));
    // Messages name the folders as the caller does.
    profile.path = dir.substr(0, cleanPath(*root).size());
    return files::makeDirsIn(profile, *below);
}

void queueOperation(std::string op, std::function<Result<void>()> work) {
    Serial& s = serial();
    std::unique_lock lock(s.mu);
    if (s.refusal) {
        Error refused(*s.refusal);
        lock.unlock();
        emitEvent(failed(op, refused));
        return;
    }
    s.queue.push_back({op, std::move(work)});
    // Started with the queue held (a task never runs on the thread that
    // starts it): no drain can take the operation before it is known whether
    // its task starts, and an operation without a task never runs.
    Result<void> started = startTask(drain);
    if (started) return;
    s.queue.pop_back();
    lock.unlock();
    emitEvent(failed(op, started.error()));
}

}  // namespace

Result<void> connectWithConfig(std::string_view text) {
    if (isBlank(text)) return fail("empty config");
    ZELQ_TRY(ensureClient());
    files::Folder dir = ZELQ_TRY(makeConfDir());
    // The configuration reaches the client only as this file's content. It is
    // held open until the client has read it: no other process of the user
    // can change it in between (the client reads it with our rights).
    std::string path = confPath();
    files::Held held = ZELQ_TRY(files::writeHeldIn(dir, kConfFile, text));

    std::string exe = awgExe();
    (void)process::run(exe, {"/uninstalltunnelservice", std::string(kTunnelName)});  // there may be no tunnel yet
    std::this_thread::sleep_for(kSettle);
    process::RunResult ran = process::run(exe, {"/installtunnelservice", path});
    if (ran.error) return fail(process::commandError("start tunnel", ran));
    return {};
}

Result<void> disconnectTunnel() {
    process::RunResult ran = process::run(awgExe(), {"/uninstalltunnelservice", std::string(kTunnelName)});
    if (ran.error) return fail(process::commandError("", ran));
    return {};
}

bool pauseTunnel(std::string refusal, std::chrono::milliseconds limit) {
    Serial& s = serial();
    std::unique_lock lock(s.mu);
    s.refusal = std::move(refusal);
    if (s.idle.wait_for(lock, limit, [&] { return !s.draining && s.queue.empty(); })) return true;
    s.refusal.reset();
    return false;
}

void resumeTunnel() {
    Serial& s = serial();
    std::lock_guard lock(s.mu);
    s.refusal.reset();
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
