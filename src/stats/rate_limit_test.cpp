#include "stats/rate_limit.h"

#include <gtest/gtest.h>

namespace tingchao::stats {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, BurstThenOneTokenPerSecondPerAddress) {
  ManualClock clock;
  RateLimiter limiter(clock, 60, 60);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(limiter.take("10.0.0.1"), 0) << i;
  EXPECT_EQ(limiter.take("10.0.0.1"), 1);
  EXPECT_EQ(limiter.take("10.0.0.2"), 0);  // each address has its own bucket
  clock.advance(999ms);
  EXPECT_GT(limiter.take("10.0.0.1"), 0);
  clock.advance(1ms);
  EXPECT_EQ(limiter.take("10.0.0.1"), 0);
  EXPECT_GT(limiter.take("10.0.0.1"), 0);
  clock.advance(10min);  // refills to the burst, never beyond
  for (int i = 0; i < 60; ++i) ASSERT_EQ(limiter.take("10.0.0.1"), 0) << i;
  EXPECT_GT(limiter.take("10.0.0.1"), 0);
}

TEST(RateLimiter, ZeroMeansNoLimit) {
  ManualClock clock;
  RateLimiter limiter(clock, 0, 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(limiter.take("a"), 0);
}

}  // namespace
}  // namespace tingchao::stats
