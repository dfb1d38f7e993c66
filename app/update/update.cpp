#include "app/update/update.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "core/update_file.h"
#include "platform/win32/download.h"
#include "platform/win32/files.h"
#include "platform/win32/handover.h"
#include "platform/win32/http.h"
#include "platform/win32/instance.h"
#include "platform/win32/sys.h"
#include "core/httpbody.h"
#include "app/events/events.h"
#include "app/events/installed.h"
#include "app/events/tasks.h"
#include "app/tunnel/tunnel.h"
#include "app/update/testing.h"
#include "core/handover.h"

namespace zelq {
namespace {

constexpr std::size_t chunkSize = 32 * 1024;
constexpr std::string_view inProgress = "update in progress";
// How long the swap waits for a running tunnel operation and its event.
constexpr auto tunnelWait = std::chrono::minutes(5);

// One update at a time: they share the ".new" and ".old" files. Claimed by
// the page handler, released when its task is done.
std::atomic<bool> busy{false};
bool claim() { return !busy.exchange(true); }
void release() { busy = false; }

std::atomic<bool> handing{false};

// Held from moving the running file aside until the verdict on the new
// build and any rollback are done. Never destroyed: waitForSwap keeps it
// locked while the process ends.
std::mutex& swapLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

UpdateWindow window() { return installed<UpdateWindow>().get(); }

// The signature first, then what the signed file is: a newer build of this
// program, of this build's profile. Whatever is refused is deleted.
Result<void> verify(download::File& file, const UpdateOptions& options) {
    // No pins would mean no key check at all: refused rather than skipped.
    auto checked = options.signerKeys.empty() ? Result<void>(fail("no signer keys to check against"))
                                              : download::checkSigner(file, options.signer, options.signerKeys);
    if (!checked) {
        download::discard(file);
        return fail(wrap(std::move(checked).error(), "download failed verification"));
    }
    auto judged = download::inspect(file, [](std::string_view bytes) {
        return checkUpdateFile(bytes, releaseBuild ? "release" : "development", appVersion);
    });
    if (!judged) download::discard(file);
    return judged;
}

// Windows lets a running program's file be renamed but not replaced, hence
// two renames; the program path is empty only between them. Called with
// the swap lock held.
Result<void> swap(download::File& fresh, const std::string& program, const UpdateOptions& options) {
    std::string old = program + ".old";
    files::removeFile(old);
    if (auto aside = files::renameReplace(program, old); !aside)
        return fail(wrap(std::move(aside).error(), "rename running exe"));
    Result<void> moved = options.betweenRenames ? options.betweenRenames() : Result<void>{};
    if (moved) moved = download::moveTo(fresh, program);
    if (!moved) (void)files::renameReplace(old, program);
    return moved;
}

// Deletes PROGRAM + suffix once nothing runs from it: the build that ran
// from it may still be ending. Off the calling thread; gives up after a
// while (a later start tries again).
void removeWhenUnused(std::string suffix) {
    (void)startTask([suffix = std::move(suffix)] {
        auto program = files::programPath();
        if (!program) return;
        std::wstring file = sys::widen(*program + suffix);
        for (int i = 0; i < 240 && files::isFile(file); ++i) {
            // Not while an update here, or another process, swaps or rolls
            // back this file (an update here makes a new ".new").
            if (claim()) {
                if (instance::Held machine = instance::takeSwapLock(*program)) files::removeFile(*program + suffix);
                release();
            }
            if (!files::isFile(file)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
}

// The old file back at the program path, in one replacing rename. Only when
// the failed file is still in use (Windows does not replace a running
// program's file) is it moved to ".new" first; when the old file cannot be
// put back even then, the failed one goes back where it was.
Result<void> putBack(const std::string& program) {
    std::string old = program + ".old", aside = program + ".new";
    auto back = files::renameReplace(old, program);
    if (back) return {};
    if (!files::renameReplace(program, aside)) return fail(wrap(std::move(back).error(), handover::rollbackFailed));
    back = files::renameReplace(old, program);
    if (back) {
        // A start made meanwhile may still run from it.
        removeWhenUnused(".new");
        return {};
    }
    (void)files::renameReplace(aside, program);
    return fail(wrap(std::move(back).error(), handover::rollbackFailed));
}

std::string describe(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    if (limit % minutes(1) == 0ms) return std::to_string(limit / minutes(1)) + " min";
    if (limit % seconds(1) == 0ms) return std::to_string(limit / seconds(1)) + " s";
    return std::to_string(limit.count()) + " ms";
}

// The old page comes back, and only then is the page told: an event sent
// while no document is there is dropped.
void tellAfterBringingBack(Error error) {
    UpdateWindow w = window();
    auto tell = [error = std::move(error), close = w.closeIfAsked] {
        emitEvent(failed("update", error));
        if (close) close();
    };
    if (w.bringBack) w.bringBack(std::move(tell));
    else tell();
}

// From the swap to the verdict: the new build at the program path is
// started and either kept (the process ends) or rolled back.
void handOver(download::File& fresh, const std::string& program, const UpdateOptions& options,
              instance::Held& announced) {
    UpdateWindow w = window();
    if (w.letGoOfBrowser) w.letGoOfBrowser();
    // Still held: what starts is the file that was verified.
    if (options.beforeStart) options.beforeStart(program);
    auto started = handover::start(program);
    fresh.reset();
    if (!started) {
        Error cause = started.error();
        auto back = putBack(program);
        resumeTunnel();
        handing = false;
        announced.reset();
        tellAfterBringingBack(back ? cause : back.error());
        return;
    }
    handover::Heard heard = handover::listen(*started, handOverBoundMs);
    handover::Decision d = handover::decide(heard.seen, heard.atMs, handOverBoundMs, heard.exitCode);
    if (!d.answer.empty()) handover::answer(*started, d.answer);
    if (d.verdict == handover::Verdict::keep) sys::exitProcess(0);
    handover::endNewBuild(*started, handover::closeBoundMs);
    auto back = putBack(program);
    // The user's close: the new build is unproven, the old one never came
    // back to the screen; nothing more to say.
    if (d.verdict == handover::Verdict::restore && back) sys::exitProcess(0);
    resumeTunnel();
    handing = false;
    announced.reset();
    tellAfterBringingBack(back ? Error(d.error) : back.error());
}

// Returns an error only before the hand-over; after it, the process has
// ended or the rollback has arranged its own event.
Result<void> update(std::string_view address, const UpdateOptions& options) {
    const DownloadLimits& limits = options.limits;
    // A server that sends a byte now and then meets no stall limit, and would
    // keep this update, and with it every later one, busy for ever.
    auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    auto timedOut = [&](Error e) {
        return http::pastDeadline(e) ? Error("download timed out after " + describe(limits.deadline)) : std::move(e);
    };
    std::string program = ZELQ_TRY(files::programPath());
    auto got = http::get(address, {options.stallLimit, deadline});
    if (!got) return fail(timedOut(std::move(got).error()));
    http::Response response = std::move(*got);
    if (response.status != 200) return fail("download status " + std::to_string(response.status));

    download::File fresh = ZELQ_TRY(download::create(program + ".new"));
    std::vector<char> chunk(chunkSize);
    std::uint64_t written = 0;
    for (;;) {
        auto n = http::read(response, chunk);
        if (!n) return fail(timedOut(std::move(n).error()));
        if (*n == 0) break;
        // Checked before the write: no more than the bound reaches the disk.
        ZELQ_TRY(withinCap(written, *n, limits.maxBytes));
        ZELQ_TRY(download::write(fresh, std::span<const char>(chunk.data(), *n)));
        written += *n;
    }
    ZELQ_TRY(download::seal(fresh));
    ZELQ_TRY(verify(fresh, options));

    // The verified file is ready: tunnel calls wait for the verdict, and a
    // running one ends (its event reaching the page first) before the swap.
    handing = true;
    if (!pauseTunnel(std::string(inProgress), tunnelWait)) {
        handing = false;
        download::discard(fresh);
        return fail("update waited too long for a tunnel operation");
    }
    std::lock_guard hold(swapLock());
    // Another session's instance of this program file may be swapping or
    // rolling back the same files, or deleting ".old".
    instance::Held machine = instance::takeSwapLock(program);
    if (!machine) {
        resumeTunnel();
        handing = false;
        download::discard(fresh);
        return fail(std::string(inProgress));
    }
    // Later starts in this session wait for the verdict.
    instance::Held announced = instance::holdHandOver();
    if (auto swapped = swap(fresh, program, options); !swapped) {
        resumeTunnel();
        handing = false;
        return swapped;
    }
    handOver(fresh, program, options, announced);
    return {};
}

// ---- the start's side ----

struct Start {
    std::optional<handover::Channel> channel;
    bool settled = false;
    bool signalled = false;
    std::vector<std::function<void()>> held;  // main thread only
};

Start& start() {
    static Start s;
    return s;
}

void settle(std::function<void(std::function<void()>)> onMain) {
    onMain([] {
        Start& s = start();
        s.settled = true;
        for (auto& work : std::exchange(s.held, {})) work();
    });
}

}  // namespace

Result<void> selfUpdate(std::string_view address) { return update(address, updateOptions()); }

std::string updatePage(std::string address) {
    // Claimed here, on the page's thread, so two quick calls cannot both start.
    if (!claim()) {
        emitEvent(failed("update", Error("update already in progress")));
        return "started";
    }
    // An earlier update is not settled while its old file is there.
    auto program = files::programPath();
    if (program && files::isFile(sys::widen(*program + ".old"))) {
        release();
        emitEvent(failed("update", Error(std::string(inProgress))));
        return "started";
    }
    Result<void> started = startTask([address = std::move(address)] {
        Result<void> result = selfUpdate(address);
        release();
        if (!result) emitEvent(failed("update", result.error()));
    });
    if (!started) {
        release();
        emitEvent(failed("update", started.error()));
    }
    return "started";
}

void setUpdateWindow(UpdateWindow w) { installed<UpdateWindow>().set(std::move(w)); }

bool handingOver() { return handing; }

void waitForSwap() {
    // Taken for good: the process is ending, and a swap must not start now.
    static std::once_flag once;
    std::call_once(once, [] { swapLock().lock(); });
}

bool startedByUpdate() {
    Start& s = start();
    s.channel = handover::find();
    // Only a start that an update made waits for the old build's answer.
    s.settled = !s.channel;
    return s.channel.has_value();
}

PageHandler heldUntilSettled(PageHandler handler) {
    return [handler = std::move(handler)](std::vector<std::string> args) -> std::string {
        Start& s = start();
        if (s.settled) return handler(std::move(args));
        s.held.push_back([handler, args = std::move(args)]() mutable { (void)handler(std::move(args)); });
        return "started";
    };
}

void startMetSignal(std::function<void(std::function<void()>)> onMain) {
    Start& s = start();
    if (s.signalled) return;
    s.signalled = true;
    if (!s.channel) {
        settle(onMain);
        removeWhenUnused(".old");
        return;
    }
    // The answer comes from the old process's task at once; read off the
    // main thread all the same, which goes on serving the page.
    auto channel = std::make_shared<handover::Channel>(std::move(*s.channel));
    s.channel.reset();
    (void)startTask([channel, onMain] {
        std::string answer = handover::tell(*channel, handover::signalWord, true);
        if (answer == handover::refusedWord) sys::exitProcess(1);
        // The crash dialog is the user's again.
        handover::restoreCrashDialog();
        settle(onMain);
        // Without an answer the old process is gone before its verdict: the
        // file stays unproven, and ".old" stays beside it for support.
        if (answer != handover::keptWord) return;
        handover::awaitServerEnd(*channel);
        onMain([] { instance::claimAfterHandOver(); });
        removeWhenUnused(".old");
    });
}

bool startSettled() { return start().settled; }

void closedBeforeSignal() {
    Start& s = start();
    if (s.signalled || !s.channel) return;
    (void)handover::tell(*s.channel, handover::closedWord, false);
}

}  // namespace zelq
