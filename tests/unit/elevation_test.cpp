#include <gtest/gtest.h>

#include "core/elevation.h"
#include "tests/support/case_name.h"

using namespace zelq;

namespace {

const Account michael{"S-1-5-21-1004336348-1177238915-682003330-1001", "PC\\michael"};
const Account basil{"S-1-5-21-1004336348-1177238915-682003330-1002", "PC\\basil"};
const Account adminProtection{"S-1-5-21-1004336348-1177238915-682003330-1003", "PC\\ADMIN_basil"};

struct Case {
    const char* name;
    Account program;
    std::optional<Account> desktop;
    bool refused;
};

const Case cases[] = {
    {"desktop user approved the prompt for themself", michael, michael, false},
    {"same account under a new name", michael, Account{michael.sid, "PC\\mike"}, false},
    {"no desktop shell to ask", michael, std::nullopt, false},
    {"desktop account without an id", michael, Account{"", "?"}, false},
    {"another administrator signed in at the prompt", michael, basil, true},
    {"administrator protection's separate account", adminProtection, basil, true},
};

class BrowserAccount : public testing::TestWithParam<Case> {};

TEST_P(BrowserAccount, IsRefusedOnlyWhenTheDesktopUserIsAnotherAccount) {
    const Case& c = GetParam();
    auto problem = browserAccountProblem(c.program, c.desktop);
    ASSERT_EQ(problem.has_value(), c.refused);
    if (!problem) return;
    // One line that names both accounts, so the user knows whose sign-in to use.
    EXPECT_EQ(problem->find('\n'), std::string::npos);
    EXPECT_NE(problem->find(c.desktop->name), std::string::npos) << *problem;
    EXPECT_NE(problem->find(c.program.name), std::string::npos) << *problem;
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowserAccount, testing::ValuesIn(cases), RowName());

}  // namespace
