// Connect critical path: from the page call to its event, less what the
// client itself spends (per its own clock) and the fixed settle pause. What
// is left is our cost: task hand-off, file writes, starting two processes,
// collecting their output.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/win32/process.h"
#include "app/tunnel/tunnel.h"
#include "tests/support/client.h"
#include "tests/support/events.h"
#include "tests/support/win.h"

using namespace zelq;
using namespace zelq::test;

namespace {
std::mutex mu;
std::condition_variable cv;
std::vector<std::pair<Event, int64_t>> events;
}  // namespace

int main(int argc, char** argv) {
    // The event's time is when it reaches the page's side of the channel.
    receiveEvents([](Event event) {
        int64_t at = nowMs();
        {
            std::lock_guard lock(mu);
            events.emplace_back(std::move(event), at);
        }
        cv.notify_all();
    });
    int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    ScratchDir dir("bench");
    std::string log = dir / "calls.log";
    EnvVar localAppData("LOCALAPPDATA", dir / "Local");
    EnvVar logVar("ZELQ_FAKE_AWG_LOG", log);
    // The client's own location (the prefix's program-files folder); removed at the end.
    copyFile(kFakeAwg, awgExe());
    struct RemoveClient {
        ~RemoveClient() { removeClientFile(); }
    } removeClient;
    const std::string config = "[Interface]\nPrivateKey = x\nAddress = 10.0.0.2/32\n\n[Peer]\nPublicKey = y\n";

    // For scale: one start-run-collect of the client with nothing else around it.
    std::vector<int64_t> single;
    for (int i = 0; i < runs; ++i) {
        int64_t t = nowMs();
        (void)process::run(awgExe(), {"/version"});
        single.push_back(nowMs() - t);
    }
    std::sort(single.begin(), single.end());
    std::filesystem::remove(fsPath(log));

    std::vector<double> critical;
    for (int i = 0; i < runs; ++i) {
        std::filesystem::remove(fsPath(log));
        int64_t called = nowMs();
        connectPage(config);
        std::pair<Event, int64_t> got;
        {
            std::unique_lock lock(mu);
            cv.wait(lock, [] { return !events.empty(); });
            got = events.front();
            events.clear();
        }
        if (got.first.at("status") != "ok") {
            std::fprintf(stderr, "connect failed: %s\n", got.first["error"].c_str());
            return 1;
        }
        int64_t client = 0;
        for (const Call& c : readCalls(log)) client += c.end - c.start;
        double ours = double(got.second - called - client - 700);
        critical.push_back(ours);
        std::printf("run %2d: call->event %lld ms, client %lld ms, critical path %.0f ms\n", i + 1,
                    (long long)(got.second - called), (long long)client, ours);
    }
    std::sort(critical.begin(), critical.end());
    std::printf("one run() of the client, start to end (median): %lld ms\n", (long long)single[single.size() / 2]);
    std::printf("connect critical path (median of %d runs): %.0f ms\n", runs, critical[critical.size() / 2]);
    return 0;
}
