// The accounts behind this process and behind the desktop shell, read from
// their tokens.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "platform/win32/account.h"

using namespace zelq;

TEST(Accounts, ThisProcessHasAUserAccount) {
    auto a = accounts::programAccount();
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->sid.rfind("S-1-5-", 0), 0u) << a->sid;
    EXPECT_FALSE(a->name.empty());
}

TEST(Accounts, AProcessIsKnownByItsTokensUser) {
    auto own = accounts::programAccount();
    auto byId = accounts::processAccount(GetCurrentProcessId());
    ASSERT_TRUE(own) << own.error().message();
    ASSERT_TRUE(byId) << byId.error().message();
    EXPECT_EQ(byId->sid, own->sid);
    EXPECT_EQ(byId->name, own->name);
}

TEST(Accounts, TheSessionsUserIsTheOneWhoStartedTheTests) {
    auto own = accounts::programAccount();
    auto session = accounts::sessionAccount();
    ASSERT_TRUE(own) << own.error().message();
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_EQ(session->sid, own->sid) << session->name << " vs " << own->name;
}

TEST(Accounts, AProcessThatIsGoneIsAnError) {
    // Process ids are multiples of 4; this one is never in use.
    auto gone = accounts::processAccount(3);
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().message().find("open process 3"), std::string::npos) << gone.error().message();
}

TEST(Accounts, ADesktopStartedByThisUserLetsTheBrowserRun) {
    auto program = accounts::programAccount();
    auto desktop = accounts::desktopAccount();
    ASSERT_TRUE(program) << program.error().message();
    ASSERT_TRUE(desktop) << desktop.error().message();
    // The shell of this session runs as the user who started the tests.
    if (*desktop) {
        EXPECT_EQ((*desktop)->sid, program->sid);
    }
    EXPECT_EQ(browserAccountProblem(*program, *desktop), std::nullopt);
    std::printf("program %s (%s), desktop %s\n", program->name.c_str(), program->sid.c_str(),
                *desktop ? (*desktop)->name.c_str() : "(no shell)");
}
