#include "app/update/update.h"

#include <atomic>
#include <mutex>
#include <span>
#include <vector>

#include "platform/win32/download.h"
#include "platform/win32/files.h"
#include "platform/win32/http.h"
#include "platform/win32/instance.h"
#include "platform/win32/process.h"
#include "platform/win32/sys.h"
#include "app/events/events.h"
#include "app/events/tasks.h"

namespace zelq {
namespace {

constexpr std::size_t chunkSize = 32 * 1024;

// One update at a time: they share the ".new" and ".old" files.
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

Result<void> verify(download::File& file, std::string_view signer) {
    auto checked = download::checkSigner(file, signer);
    if (checked) return {};
    download::discard(file);
    return fail(wrap(std::move(checked).error(), "download failed verification"));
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

Result<void> update(std::string_view address, const UpdateOptions& options) {
    std::string program = ZELQ_TRY(files::programPath());
    http::Response response = ZELQ_TRY(http::get(address, {options.stallLimit}));
    if (response.status != 200) return fail("download status " + std::to_string(response.status));

    download::File fresh = ZELQ_TRY(download::create(program + ".new"));
    std::vector<char> chunk(chunkSize);
    for (;;) {
        std::size_t n = ZELQ_TRY(http::read(response, chunk));
        if (n == 0) break;
        ZELQ_TRY(download::write(fresh, std::span<const char>(chunk.data(), n)));
    }
    ZELQ_TRY(download::seal(fresh));
    ZELQ_TRY(verify(fresh, options.signer));
    ZELQ_TRY(swap(fresh, program, options));
    // Still held: what starts is the file that was verified.
    if (options.beforeStart) options.beforeStart(program);
    ZELQ_TRY(startDetached(program));
    sys::exitProcess(0);
}

Event updateError(const Error& error) {
    return {{"op", "update"}, {"status", "error"}, {"error", error.message()}};
}

}  // namespace

Result<void> selfUpdate(std::string_view address, const UpdateOptions& options) {
    if (!claim()) return fail("update already in progress");
    Result<void> result = update(address, options);
    release();
    return result;
}

std::string updatePage(std::string address) {
    // Claimed here, on the page's thread, so two quick calls cannot both start.
    if (!claim()) {
        emitEvent(updateError(Error("update already in progress")));
        return "started";
    }
    Result<void> started = startTask([address = std::move(address)] {
        UpdateOptions options;
        // The new instance is the program's next run, not a second start.
        options.beforeStart = [](const std::string&) { instance::handOver(); };
        Result<void> result = update(address, options);
        if (!result) instance::keep();
        release();
        if (!result) emitEvent(updateError(result.error()));
    });
    if (!started) {
        release();
        emitEvent(updateError(started.error()));
    }
    return "started";
}

void waitForSwap() {
    // Taken for good: the process is ending, and a swap must not start now.
    static std::once_flag once;
    std::call_once(once, [] { swapLock().lock(); });
}

}  // namespace zelq
