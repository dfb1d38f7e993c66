#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"

#include "core/handover.h"
#include "core/instance.h"

using namespace zelq;
using namespace zelq::instance;

namespace {

struct StepCase {
    const char* name;
    Name found;
    HandOver handOver;
    Step step;
};

const StepCase stepCases[] = {
    {"the first start takes the name", Name::taken, HandOver::none, Step::run},
    {"a name left by an ended holder is taken", Name::taken, HandOver::running, Step::run},
    {"a running instance is shown", Name::held, HandOver::none, Step::showRunning},
    {"a start during a hand-over waits for the verdict", Name::held, HandOver::running, Step::awaitVerdict},
    {"a squatted hand-over name is no hand-over", Name::held, HandOver::squatted, Step::showRunning},
    {"a squatted instance name is ignored", Name::squatted, HandOver::none, Step::runUnnamed},
    {"a squatted instance name is ignored during a hand-over too", Name::squatted, HandOver::running,
     Step::runUnnamed},
    {"a name that cannot be opened is ignored", Name::failed, HandOver::none, Step::runUnnamed},
};

class Decide : public testing::TestWithParam<StepCase> {};

TEST_P(Decide, FollowsWhatTheNamesTold) {
    EXPECT_EQ(decide(GetParam().found, GetParam().handOver), GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(Instance, Decide, testing::ValuesIn(stepCases), RowName());

// The owner of a name, as GetSecurityInfo gives it, decides whether it counts.
struct OwnerCase {
    const char* name;
    const char* sid;
    bool counts;
};

const OwnerCase ownerCases[] = {
    {"Administrators", "S-1-5-32-544", true},
    {"the system", "S-1-5-18", true},
    {"an unelevated user", "S-1-5-21-1004336348-1177238915-682003330-1001", false},
    {"Users", "S-1-5-32-545", false},
    {"Everyone", "S-1-1-0", false},
    {"interactive logon", "S-1-5-4", false},
    {"the administrators SID with a suffix", "S-1-5-32-5440", false},
};

class Owner : public testing::TestWithParam<OwnerCase> {};

TEST_P(Owner, OnlyAdministratorsOrTheSystemMakeANameCount) {
    Name found = handover::trustedOwner(GetParam().sid) ? Name::held : Name::squatted;
    EXPECT_EQ(decide(found, HandOver::none), GetParam().counts ? Step::showRunning : Step::runUnnamed);
}

INSTANTIATE_TEST_SUITE_P(Instance, Owner, testing::ValuesIn(ownerCases), RowName());

TEST(Instance, AfterTheVerdictTheSurvivorIsShownOrTheStartRuns) {
    EXPECT_EQ(afterVerdict(true), Step::showRunning);
    EXPECT_EQ(afterVerdict(false), Step::run);
}

TEST(Instance, TheVerdictIsAwaitedPastTheBoundAndTheEndOfAFailedBuild) {
    EXPECT_GT(verdictWaitMs(60000), 60000 + handover::browserGoneBoundMs + handover::closeBoundMs);
}

TEST(SwapLock, OneNamePerProgramFileInTheGlobalNamespace) {
    std::wstring a = swapLockName(L"C:\\PROGRAM FILES\\ZELQ\\ZELQ.EXE");
    EXPECT_EQ(a.rfind(L"Global\\ZELQ.VPN-swap-", 0), 0u);
    EXPECT_EQ(a.size(), std::wstring(L"Global\\ZELQ.VPN-swap-").size() + 16);
    EXPECT_EQ(a, swapLockName(L"C:\\PROGRAM FILES\\ZELQ\\ZELQ.EXE"));
    EXPECT_NE(a, swapLockName(L"D:\\PROGRAM FILES\\ZELQ\\ZELQ.EXE"));
    // Characters past the first byte count too.
    EXPECT_NE(swapLockName(L"C:\\\u0100"), swapLockName(L"C:\\\u0000"));
    EXPECT_NE(swapLockName(L"C:\\\u4E00.EXE"), swapLockName(L"C:\\\u4E01.EXE"));
}

}  // namespace
