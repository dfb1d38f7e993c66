#include <chrono>
#include <deque>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/account.h"
#include "platform/win32/files.h"
#include "platform/win32/folders.h"
#include "platform/win32/process.h"
#include "core/access.h"
#include "core/clientconfig.h"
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
// Operations waiting behind the running one. Each holds its configuration
// text (up to the bridge's 64 KiB), and any document of the portal's origin,
// or a process of the user posting as one, can ask faster than the client
// works: the next one is refused.
constexpr size_t kMostWaiting = 8;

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

// Held while an operation runs its client commands. Never destroyed:
// waitForTunnel keeps it locked while the process ends.
std::mutex& runningLock() {
    static auto* lock = new std::mutex;
    return *lock;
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
        Result<void> done = [&] {
            std::lock_guard running(runningLock());
            return next.work();
        }();
        // Reported before the next one starts: its event (a fast failure,
        // say) must not overtake this one.
        emitEvent(done ? succeeded(next.op) : failed(next.op, done.error()));
        lock.lock();
    }
    s.draining = false;
    s.idle.notify_all();
}

struct ConfFolders {
    files::Folder profile;
    files::Folder conf;
};

// The configuration folder, made below the user's profile folder one element
// at a time relative to the folder before it. Links at or above the profile
// folder are an administrator's (a moved C:\Users, a profile on a mounted
// volume) and are followed; below it the user could have planted them, and
// they are refused. So are elements that Windows reads as other names: the
// folders are made by native names, which keep them as written, while the
// client opens the path through Win32, which would not.
Result<ConfFolders> makeConfDir() {
    std::string dir = confDir();
    std::string profileList = tunnelOptions().profileList;
    auto root = profileList.empty() ? files::profileDir() : files::profileDir(profileList);
    if (!root) return fail("mkdir " + dir + ": refused, " + root.error().message());
    auto below = elementsBelow(*root, dir);
    if (!below) return fail("mkdir " + dir + ": refused, it lies outside the user's profile folder " + *root);
    for (const std::string& element : *below)
        if (auto why = rewrittenElement(element)) return fail("mkdir " + dir + ": refused, " + *why);
    files::Folder profile = ZELQ_TRY(files::openFolder(*root));
    // Messages name the folders as the caller does.
    profile.path = dir.substr(0, cleanPath(*root).size());
    files::Folder conf = ZELQ_TRY(files::makeDirsIn(profile, *below));
    return ConfFolders{std::move(profile), std::move(conf)};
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
    if (s.queue.size() >= kMostWaiting) {
        lock.unlock();
        emitEvent(failed(op, Error("too many tunnel operations waiting")));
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
    // The client's tunnel service runs these keys' values as Local System
    // where an administrator allows scripts: no page may ask for that.
    if (auto hook = scriptHook(text)) return fail("config: " + std::string(*hook) + " is not allowed");
    ZELQ_TRY(ensureClient());
    auto [profile, dir] = ZELQ_TRY(makeConfDir());
    // The file holds the tunnel's private key: made new each time, readable
    // by SYSTEM, the Administrators and the user alone, whatever list the
    // folder or an earlier file had.
    auto account = accounts::programAccount();
    if (!account) return fail(files::asFileError(account.error(), "open", joinPath({dir.path, kConfFile})));
    // The configuration reaches the client only as this file's content. It is
    // held open until the client has read it: no other process of the user
    // can change it in between (the client reads it with our rights). The
    // client is handed the path made of the elements checked and held.
    std::string path = joinPath({dir.path, kConfFile});
    files::Held held = ZELQ_TRY(files::replaceHeldIn(dir, kConfFile, text, secretFileSddl(account->sid)));
    ZELQ_TRY(files::checkReadAs(profile, held.get(), path));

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

void waitForTunnel() {
    // Taken for good: the process is ending, and no operation may start now.
    static std::once_flag once;
    std::call_once(once, [] { runningLock().lock(); });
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
