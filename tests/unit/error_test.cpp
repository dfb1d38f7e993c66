#include <gtest/gtest.h>
#include "core/error.h"
using namespace zelq;

TEST(Error, WrapKeepsTheCauseReachable) {
    Error inner = Error::withCode("open C:\\x: denied", 5);
    Error outer = wrap(inner, "write msi");
    EXPECT_EQ(outer.message(), "write msi: open C:\\x: denied");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->message(), "open C:\\x: denied");
    EXPECT_EQ(outer.code(), 5u);
    EXPECT_EQ(outer.cause()->code(), 5u);
}

static Result<int> half(int v) {
    if (v % 2) return fail("odd");
    return v / 2;
}
static Result<int> quarter(int v) { return half(ZELQ_TRY(half(v))); }

TEST(Error, TryReturnsEarlyOnFailure) {
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_EQ(quarter(6).error().message(), "odd");
}
