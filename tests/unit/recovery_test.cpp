#include <gtest/gtest.h>

#include <optional>

#include "tests/support/case_name.h"

#include "core/recovery.h"

using namespace zelq;

namespace {

struct RetryCase {
    const char* name;
    uint32_t code;
    int failedTries;
    uint64_t elapsedMs;
    std::optional<uint64_t> delay;
};

const RetryCase retryCases[] = {
    {"busy profile after the first try", browserBusy, 1, 50, 200},
    {"busy again backs off further", browserBusy, 2, 400, 400},
    {"backoff stops growing", browserBusy, 9, 5000, 1600},
    {"a try that timed out", browserTimeout, 1, 3000, 200},
    {"no try starts past the budget", browserBusy, 4, startBudgetMs - 1000, std::nullopt},
    {"a pause that would end past the budget", browserTimeout, 3, startBudgetMs - 100, std::nullopt},
    {"parent window gone (E_ABORT)", 0x80004004, 1, 0, std::nullopt},
    {"profile in use with other options (ERROR_INVALID_STATE)", browserOtherOptions, 1, 50, 200},
    {"no runtime found", 0, 1, 0, std::nullopt},
    {"runtime file missing", 0x80070002, 1, 0, std::nullopt},
    {"plain ERROR_BUSY without the HRESULT facility", 0xAA, 1, 0, std::nullopt},
};

class StartRetry : public testing::TestWithParam<RetryCase> {};

TEST_P(StartRetry, RetriesOnlyWhatATryCanCure) {
    const RetryCase& c = GetParam();
    EXPECT_EQ(startRetryDelay(c.code, c.failedTries, c.elapsedMs), c.delay);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartRetry, testing::ValuesIn(retryCases), RowName());

TEST(StartRetry, TriesThatEachTimeOutEndWithinAboutTheBudget) {
    // The worst case: every try runs to its limit.
    uint64_t elapsed = 0;
    int tries = 0;
    for (;;) {
        elapsed += startTryLimit(elapsed);
        ++tries;
        auto delay = startRetryDelay(browserTimeout, tries, elapsed);
        if (!delay) break;
        elapsed += *delay;
    }
    EXPECT_GE(tries, 3);
    EXPECT_LE(elapsed, startBudgetMs + startTryLimitMs);
}

TEST(Recoveries, AllowsThreeInAnyMinuteAndMoreOnceTheOldestHaveAged) {
    Recoveries r;
    EXPECT_TRUE(allowRecovery(r, 1000));
    EXPECT_TRUE(allowRecovery(r, 2000));
    EXPECT_TRUE(allowRecovery(r, 30000));
    EXPECT_FALSE(allowRecovery(r, 60999)) << "the fourth within 60 s of the first";
    EXPECT_TRUE(allowRecovery(r, 61000)) << "the first has left the window";
    EXPECT_FALSE(allowRecovery(r, 61500));
    EXPECT_TRUE(allowRecovery(r, 62000));
}

TEST(Recoveries, ARefusedRecoveryIsNotCounted) {
    Recoveries r;
    for (uint64_t t : {0, 1, 2}) EXPECT_TRUE(allowRecovery(r, t));
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(allowRecovery(r, 100));
    EXPECT_TRUE(allowRecovery(r, recoveryWindowMs));
}

}  // namespace

namespace {

TEST(Hangs, ReportsEveryFewSecondsForHalfAMinuteAreOneIncidentWithNoReload) {
    Hang h;
    EXPECT_EQ(onUnresponsive(h, 5000), HangStep::began);
    for (uint64_t t = 8000; t <= 35000; t += 3000) EXPECT_EQ(onUnresponsive(h, t), HangStep::wait) << t;
    onAnswer(h);
    EXPECT_EQ(onUnresponsive(h, 36000), HangStep::began) << "a report after an answer is a new hang";
}

TEST(Hangs, AHangLongerThanTheBoundIsReloadedOncePerBound) {
    Hang h;
    uint64_t start = 1000;
    EXPECT_EQ(onUnresponsive(h, start), HangStep::began);
    int reloads = 0;
    for (uint64_t t = start + 3000; t <= start + 3 * hangReloadMs; t += 3000)
        if (onUnresponsive(h, t) == HangStep::reload) ++reloads;
    EXPECT_EQ(reloads, 3);
    EXPECT_EQ(onUnresponsive(h, start + 3 * hangReloadMs + 3000), HangStep::wait) << "just reloaded";
}

TEST(Hangs, ATestBoundReplacesTheDefault) {
    Hang h;
    EXPECT_EQ(onUnresponsive(h, 0, 2000), HangStep::began);
    EXPECT_EQ(onUnresponsive(h, 1000, 2000), HangStep::wait);
    EXPECT_EQ(onUnresponsive(h, 2000, 2000), HangStep::reload);
}

}  // namespace
