#pragma once
// The AmneziaWG client in the tunnel tests: the fake client (ZELQ_FAKE_AWG,
// set by the build) at the client's real location of the test prefix, whose
// tests hold the client lock, or nothing there.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/tunnel/testing.h"
#include "app/tunnel/tunnel.h"
#include "tests/support/win.h"

namespace zelq::test {

inline const std::string kFakeAwg = hostPath(ZELQ_FAKE_AWG);

inline void removeClientFile() {
    std::error_code ec;
    std::filesystem::remove_all(fsPath(awgExe()), ec);
}

// A scratch folder with the fake client's call log in it, the fake client
// at the client's location (or none there), and at the end no client there
// and the tunnel code's default options again.
struct Sandbox {
    ScratchDir dir;
    std::string log = dir / "calls.log";
    EnvVar logVar{"ZELQ_FAKE_AWG_LOG", log};
    Sandbox(std::string_view tag, bool withClient) : dir(tag) {
        removeClientFile();
        if (withClient) copyFile(kFakeAwg, awgExe());
    }
    ~Sandbox() {
        setTunnelOptions({});
        removeClientFile();
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
};

}  // namespace zelq::test
