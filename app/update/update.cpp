#include "app/update/update.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <vector>

#include "core/update_file.h"
#include "platform/win32/download.h"
#include "platform/win32/files.h"
#include "platform/win32/http.h"
#include "platform/win32/instance.h"
#include "platform/win32/process.h"
#include "platform/win32/sys.h"
#include "core/httpbody.h"
#include "app/events/events.h"
#include "app/events/tasks.h"
#include "app/update/testing.h"

namespace zelq {
namespace {

constexpr std::size_t chunkSize = 32 * 1024;

// One update at a time: they share the ".new" and ".old" files. Claimed by
// the page handler, released when its task is done.
std::atomic<bool> busy{false};
bool claim() { return !busy.exchange(true); }
void release() { busy = false; }

// Held from moving the running file aside until the new one is in place or
// the old one is back. Never destroyed: waitForSwap keeps it locked while
// the process ends.
std::mutex& swapLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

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
// two renames; the program path is empty only between them.
Result<void> swap(download::File& fresh, const std::string& program, const UpdateOptions& options) {
    std::lock_guard hold(swapLock());
    std::string old = program + ".old";
    files::removeFile(old);
    if (auto aside = files::renameReplace(program, old); !aside)
        return fail(wrap(std::move(aside).error(), "rename running exe"));
    Result<void> moved = options.betweenRenames ? options.betweenRenames() : Result<void>{};
    if (moved) moved = download::moveTo(fresh, program);
    if (!moved) (void)files::renameReplace(old, program);
    return moved;
}

// A new file that cannot be started goes, and the running one is put back:
// the next start must not meet a program that does not run. Best effort.
void unswap(download::File& fresh, const std::string& program) {
    std::lock_guard hold(swapLock());
    if (!download::moveTo(fresh, program + ".new")) return;
    download::discard(fresh);
    (void)files::renameReplace(program + ".old", program);
}

std::string describe(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    if (limit % minutes(1) == 0ms) return std::to_string(limit / minutes(1)) + " min";
    if (limit % seconds(1) == 0ms) return std::to_string(limit / seconds(1)) + " s";
    return std::to_string(limit.count()) + " ms";
}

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
    ZELQ_TRY(swap(fresh, program, options));
    // Still held: what starts is the file that was verified.
    if (options.beforeStart) options.beforeStart(program);
    // The new instance is the program's next run, not a second start.
    instance::handOver();
    if (auto started = process::startDetached(program); !started) {
        unswap(fresh, program);
        return started;
    }
    sys::exitProcess(0);
}

}  // namespace

Result<void> selfUpdate(std::string_view address) {
    Result<void> result = update(address, updateOptions());
    if (!result) instance::keep();
    return result;
}

std::string updatePage(std::string address) {
    // Claimed here, on the page's thread, so two quick calls cannot both start.
    if (!claim()) {
        emitEvent(failed("update", Error("update already in progress")));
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

void waitForSwap() {
    // Taken for good: the process is ending, and a swap must not start now.
    static std::once_flag once;
    std::call_once(once, [] { swapLock().lock(); });
}

}  // namespace zelq
