// The system clock's monotonic reading and its waits.
#include "base/clock.h"

#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/context.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

SteadyTime reading(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return SteadyTime(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

// The reading counts suspended time: it is CLOCK_BOOTTIME's, which runs on
// while the machine sleeps, not CLOCK_MONOTONIC's, which stands still.
TEST(SystemClock, TheMonotonicReadingIsTheBootClock) {
  SteadyTime before = reading(CLOCK_BOOTTIME);
  SteadyTime got = Clock::system().steadyNow();
  SteadyTime after = reading(CLOCK_BOOTTIME);
  EXPECT_LE(before, got);
  EXPECT_LE(got, after);
}

TEST(SystemClock, WaitsEndByTheirTimeTheirDeadlineOrACancel) {
  Clock& clock = Clock::system();
  EXPECT_TRUE(sleepContext(Context::background(), clock, 5ms));
  EXPECT_TRUE(sleepContext(Context::background(), clock, 0ms));

  auto [short_, cancelShort] = Context::withTimeout(Context::background(), clock, 5ms);
  EXPECT_FALSE(sleepContext(short_, clock, 30s));
  EXPECT_GE(clock.steadyNow(), *short_.deadline());

  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(5ms);
    cancel();
  });
  EXPECT_FALSE(sleepContext(ctx, clock, 300s));
  canceller.join();
  cancelShort();
}

}  // namespace
}  // namespace tingchao
