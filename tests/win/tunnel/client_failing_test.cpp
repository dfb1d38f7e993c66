// This program carries a client package that the installer refuses: the
// failure reaches the caller with the installer's exit code.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win32/files.h"
#include "app/tunnel/tunnel.h"
#include "tests/support/win.h"

using namespace zelq;
using namespace zelq::test;

TEST(EnsureClient, PackageTheInstallerRefusesGivesItsExitStatus) {
    ScratchDir dir("failing");
    EnvVar tmpVar("TMP", dir.path()), tempVar("TEMP", dir.path());
    // The client's real location of this test prefix; the test holds the client lock.
    std::error_code ec;
    std::filesystem::remove_all(fsPath(awgExe()), ec);

    Result<void> r = ensureClient();
    ASSERT_FALSE(r.has_value());
    // A launch condition that does not hold: ERROR_INSTALL_FAILURE.
    EXPECT_EQ(r.error().message(), "install AmneziaWG: exit status 1603 ");
    EXPECT_FALSE(files::exists(awgExe()));
}
