/*
 * Exercises cancellation and deadlines of contexts, the ways a ManualClock sleep can end, and a
 * TaskGroup being destroyed while its tasks sleep. On a ManualClock time passes only through
 * advance() or auto-advance, so those deadlines and waits are exact. Where another thread sleeps
 * on one, waitForSleeps() comes before the advance or cancel, so that it meets a sleep already
 * begun.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "base/tasks.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelPropagatesToChildrenNotParents) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(parent);
  cancelChild();
  EXPECT_TRUE(child.cancelled());
  EXPECT_FALSE(parent.cancelled());
  // A fresh child is needed here: the first is already cancelled and could not show that the
  // parent's cancel reaches down.
  auto [child2, cancel2] = Context::withCancel(parent);
  cancelParent();
  EXPECT_TRUE(child2.cancelled());
  ASSERT_TRUE(child2.err());
  EXPECT_TRUE(is(*child2.err(), errCanceled));
  // A child of a cancelled parent starts cancelled.
  auto [late, cancelLate] = Context::withCancel(parent);
  EXPECT_TRUE(late.cancelled());
}

TEST(Context, DeadlineReadsTheInjectedClock) {
  ManualClock clock;
  auto [ctx, cancel] = Context::withTimeout(Context::background(), clock, 5s);
  EXPECT_FALSE(ctx.done());
  // Lands exactly on the deadline, which already counts as exceeded because err() compares with
  // >=.
  clock.advance(5s);
  ASSERT_TRUE(ctx.err());
  EXPECT_TRUE(is(*ctx.err(), errDeadlineExceeded));
}

// Setting the wall clock neither ends a deadline nor moves it away.
TEST(Context, DeadlineIgnoresWallClockSteps) {
  // An hour dwarfs the 5s timeout: measured on the wall clock, the forward step would end the
  // context early and the backward one would keep it live after the advance.
  for (Duration step : {Duration(-1h), Duration(1h)}) {
    ManualClock clock;
    auto [ctx, cancel] = Context::withTimeout(Context::background(), clock, 5s);
    clock.stepWall(step);
    EXPECT_FALSE(ctx.done()) << step.count();
    clock.advance(5s);
    EXPECT_TRUE(ctx.done()) << step.count();
  }
}

TEST(Context, SleepWakesAtOnceOnCancel) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleepContext(ctx, Clock::system(), 30s));
  // The bound sits far above the 20ms cancel and far below the 30s sleep, so a slow machine passes
  // but an ignored cancel does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  t.join();
}

TEST(ManualClock, AutoAdvanceTurnsWaitsIntoReadings) {
  ManualClock clock;
  clock.setAutoAdvance(true);
  auto start = clock.now();
  EXPECT_TRUE(sleepContext(Context::background(), clock, 3s));
  EXPECT_TRUE(sleepContext(Context::background(), clock, 30s));
  EXPECT_EQ(clock.now() - start, 33s);
}

TEST(ManualClock, SleeperWaitsForAdvanceOrCancel) {
  ManualClock clock;
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::atomic<int> result{-1};
  std::thread t([&] { result = sleepContext(ctx, clock, 10s) ? 1 : 0; });
  // Had the clock moved first, the sleep would count its 10s from the later reading, and 9s + 1s
  // would not end it.
  clock.waitForSleeps(1);
  clock.advance(9s);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(result, -1);
  clock.advance(1s);
  t.join();
  EXPECT_EQ(result, 1);

  std::thread t2([&] { result = sleepContext(ctx, clock, 10s) ? 1 : 0; });
  // The count is cumulative, so the finished first sleep is included.
  clock.waitForSleeps(2);
  cancel();
  t2.join();
  EXPECT_EQ(result, 0);
}

// The tasks sleep on a manual clock that nobody advances: only the stop's
// cancellation can end them. Should it not, the clock is moved on after a
// while so the test fails instead of hanging.
TEST(TaskGroup, StopCancelsAndJoins) {
  ManualClock clock;
  std::atomic<int> finished{0};
  std::atomic<int> slept{0};
  auto group = std::make_unique<TaskGroup>();
  for (int i = 0; i < 4; ++i) {
    group->spawn([&](const Context& ctx) {
      if (sleepContext(ctx, clock, 60s)) ++slept;
      ++finished;
    });
  }
  clock.waitForSleeps(4);
  std::promise<void> stopped;
  auto done = stopped.get_future();
  std::thread stopper([&] {
    group.reset();
    stopped.set_value();
  });
  const bool cancelled = done.wait_for(10s) == std::future_status::ready;
  // All four sleeps began at the same reading, so one 60s step ends them all.
  if (!cancelled) clock.advance(60s);
  stopper.join();
  EXPECT_TRUE(cancelled) << "stopping the group did not cancel its tasks";
  EXPECT_EQ(finished, 4);
  EXPECT_EQ(slept, 0);
}

}  // namespace
}  // namespace tingchao
