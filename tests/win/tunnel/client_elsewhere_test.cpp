// This program carries a package that installs the client in another folder:
// the installer succeeds, yet the client never shows up where it is expected.
#include <gtest/gtest.h>

#include "platform/win32/process.h"
#include "app/tunnel/tunnel.h"
#include "tests/support/win.h"

using namespace zelq;
using namespace zelq::test;

TEST(EnsureClient, ClientThatNeverAppearsGivesDidNotFinishInstalling) {
    ScratchDir dir("elsewhere");
    EnvVar tmpVar("TMP", dir.path()), tempVar("TEMP", dir.path());
    // The client's real location of this test prefix; the test holds the client lock.
    std::error_code ec;
    std::filesystem::remove_all(fsPath(awgExe()), ec);

    Result<void> r = ensureClient();  // takes its full 40 checks
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "AmneziaWG client did not finish installing");

    // The package really was installed: removing it succeeds.
    process::RunResult removed = process::run(process::systemProgram("msiexec.exe").value(), {"/x", ZELQ_TEST_ELSEWHERE_PRODUCT_CODE, "/qn"});
    EXPECT_FALSE(removed.error) << removed.error->message() << removed.output;
}
