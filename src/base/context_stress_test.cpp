// Cancellation racing the removal of a registration. Built into the unit
// tests and the ThreadSanitizer run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/context.h"

namespace tingchao {
namespace {

// A registration reset by its owner as soon as the context reads cancelled
// must never run afterwards: the callback would write into a frame that is
// gone. Each round hands the cancel to a second thread and resets at once.
TEST(ContextStress, CallbackNeverRunsAfterResetReturns) {
  std::atomic<int> round{0};
  std::atomic<int> cancelledRound{0};
  std::atomic<bool> quit{false};
  CancelFunc pending;
  std::thread canceller([&] {
    int seen = 0;
    while (!quit.load()) {
      int r = round.load();
      if (r == seen) {
        std::this_thread::yield();
        continue;
      }
      seen = r;
      pending();
      cancelledRound.store(r);
    }
  });

  int late = 0;
  int rounds = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  for (int i = 1; i <= 100000 && late == 0; ++i) {
    auto [ctx, cancel] = Context::withCancel(Context::background());
    struct Frame {
      std::atomic<bool> released{false};
      int writes = 0;
    } frame;
    std::atomic<int> lateHere{0};
    CancelRegistration reg = ctx.onCancel([&frame, &lateHere] {
      if (frame.released.load()) ++lateHere;
      ++frame.writes;
    });
    pending = cancel;
    round.store(i);
    while (!ctx.cancelled()) {
    }
    reg.reset();
    frame.released.store(true);
    while (cancelledRound.load() != i) std::this_thread::yield();
    late += lateHere.load();
    EXPECT_LE(frame.writes, 1);
    ++rounds;
    if ((i & 255) == 0 && std::chrono::steady_clock::now() > until) break;
  }
  quit.store(true);
  canceller.join();
  EXPECT_EQ(late, 0) << "callback ran after its registration was reset, in " << rounds << " rounds";
}

// A callback may drop its own registration without waiting for itself.
TEST(ContextStress, CallbackMayResetItsOwnRegistration) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  CancelRegistration reg;
  bool ran = false;
  reg = ctx.onCancel([&] {
    ran = true;
    reg.reset();
  });
  cancel();
  EXPECT_TRUE(ran);
}

// Waits cut short by a concurrent cancel leave nothing behind.
TEST(ContextStress, SleepRacingCancel) {
  for (int i = 0; i < 500; ++i) {
    auto [ctx, cancel] = Context::withCancel(Context::background());
    std::thread t([c = cancel] { c(); });
    sleepContext(ctx, Clock::system(), std::chrono::microseconds(50));
    t.join();
  }
}

}  // namespace
}  // namespace tingchao
