#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/case_name.h"

#include "core/handover.h"

using namespace zelq::handover;

namespace {

struct VerdictCase {
    const char* name;
    Seen seen;
    uint64_t atMs;
    std::optional<uint32_t> exitCode;
    Verdict verdict;
    const char* answer;
    const char* error;
};

const VerdictCase verdictCases[] = {
    {"a signal within the bound keeps the new build", Seen::signal, 1200, {}, Verdict::keep, "kept", ""},
    {"a signal just before the bound still counts", Seen::signal, 59999, {}, Verdict::keep, "kept", ""},
    {"a signal at the bound is refused", Seen::signal, 60000, {}, Verdict::rollBack, "refused",
     "new build showed no page within 60 s"},
    {"the user's close within the bound restores quietly", Seen::closed, 3000, {}, Verdict::restore, "", ""},
    {"a close report past the bound is a failure", Seen::closed, 61000, {}, Verdict::rollBack, "",
     "new build showed no page within 60 s"},
    {"an end with status 1", Seen::ended, 800, 1, Verdict::rollBack, "", "new build did not start: exit status 1"},
    {"an end with status 0 is a failure too", Seen::ended, 800, 0, Verdict::rollBack, "",
     "new build did not start: exit status 0"},
    {"a crash", Seen::ended, 800, 0xC0000005, Verdict::rollBack, "",
     "new build did not start: exit status 0xc0000005"},
    {"nothing within the bound", Seen::nothing, 60000, {}, Verdict::rollBack, "",
     "new build showed no page within 60 s"},
};

class HandOverVerdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(HandOverVerdict, FollowsWhatWasSeenFirst) {
    const VerdictCase& c = GetParam();
    Decision d = decide(c.seen, c.atMs, defaultBoundMs, c.exitCode);
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_EQ(std::string(d.answer), c.answer);
    EXPECT_EQ(d.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandOverVerdict, testing::ValuesIn(verdictCases), RowName());

struct NavigationCase {
    const char* name;
    bool success;
    int32_t status;
    bool signals;
};

const NavigationCase navigationCases[] = {
    {"connection refused (CANNOT_CONNECT)", false, 12, true},
    {"host name not resolved", false, 13, true},
    {"an unknown failure", false, 0, true},
    {"a certificate error", false, 5, true},
    {"cancelled: the navigation that replaced it is awaited", false, 14, false},
    {"a page that loaded signals through its hello instead", true, 0, false},
};

class HandOverNavigation : public testing::TestWithParam<NavigationCase> {};

TEST_P(HandOverNavigation, AFailedNavigationSignalsUnlessCancelled) {
    const NavigationCase& c = GetParam();
    EXPECT_EQ(navigationSignals(c.success, c.status), c.signals);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandOverNavigation, testing::ValuesIn(navigationCases), RowName());

struct OwnerCase {
    const char* name;
    const char* sid;
    bool trusted;
};

const OwnerCase ownerCases[] = {
    {"Administrators", "S-1-5-32-544", true},
    {"the system", "S-1-5-18", true},
    {"a user account", "S-1-5-21-1004336348-1177238915-682003330-1001", false},
    {"Users", "S-1-5-32-545", false},
    {"Everyone", "S-1-1-0", false},
    {"a longer SID that begins like Administrators", "S-1-5-32-5440", false},
    {"empty", "", false},
};

class HandOverOwner : public testing::TestWithParam<OwnerCase> {};

TEST_P(HandOverOwner, OnlyAnAdministratorsOrSystemObjectIsTheChannel) {
    EXPECT_EQ(trustedOwner(GetParam().sid), GetParam().trusted);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandOverOwner, testing::ValuesIn(ownerCases), RowName());

TEST(HandOverChannel, IsNamedAfterTheNewProcessAlone) {
    EXPECT_EQ(channelName(4242), "ZELQ.VPN-handover-4242");
    EXPECT_NE(channelName(1), channelName(11));
}

TEST(HandOverBound, NamesAShortenedBoundInItsOwnUnit) {
    EXPECT_EQ(noPageText(15000), "new build showed no page within 15 s");
    EXPECT_EQ(noPageText(1500), "new build showed no page within 1500 ms");
}

}  // namespace
