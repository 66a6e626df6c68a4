/*
 * Tests the error chain. wrap and wrapf prefix a message and keep the wrapped error as the cause.
 * is() finds a given error object anywhere in the chain. configError marks a chain so that
 * exitCodeFor returns 78 instead of 1, however deeply it is wrapped later. TRY and TRY_WRAP return
 * a failure early from a function returning Result.
 */
#include "util/error.h"

#include <gtest/gtest.h>

namespace mlf {
namespace {

const Error ErrFixed("fixed failure");

TEST(ErrorTest, WrapKeepsCauseReachable) {
    Error err = wrapf(wrap(ErrFixed, "inner"), "outer {}", 1);
    EXPECT_EQ(err.message(), "outer 1: inner: fixed failure");
    EXPECT_TRUE(is(err, ErrFixed));
    EXPECT_FALSE(is(err, Error("fixed failure")));  // identity, not text
}

TEST(ErrorTest, ExitCodeFollowsConfigErrorAnywhereInChain) {
    EXPECT_EQ(exitCodeFor(Error("plain")), 1);
    Error cfg = configError(wrap(ErrFixed, "failed to load config"));
    EXPECT_EQ(cfg.message(), "failed to load config: fixed failure");
    EXPECT_EQ(exitCodeFor(cfg), 78);
    EXPECT_EQ(exitCodeFor(wrap(wrap(cfg, "b"), "a")), 78);
    ASSERT_NE(find<ConfigError>(wrap(cfg, "a")), nullptr);
    EXPECT_TRUE(is(wrap(cfg, "a"), ErrFixed));
}

Result<int> half(int v) {
    if (v % 2 != 0) return fail(makeError("odd value {}", v));
    return v / 2;
}

Result<int> quarter(int v) {
    int h = TRY(half(v));
    return TRY_WRAP(half(h), "second half of {}", v);
}

TEST(ErrorTest, TryPropagates) {
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_EQ(quarter(3).error().message(), "odd value 3");
    // For quarter(6), half(6) gives 3, then half(3) fails and TRY_WRAP prefixes the original input
    // 6.
    EXPECT_EQ(quarter(6).error().message(), "second half of 6: odd value 3");
}

}  // namespace
}  // namespace mlf
