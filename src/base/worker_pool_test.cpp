#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tingchao {
namespace {

using namespace std::chrono_literals;

// Tasks that block until released, and a count of those inside.
class Gate {
 public:
  void enterAndHold() {
    std::unique_lock lock(mu_);
    ++inside_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool waitInside(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return inside_ >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  bool open_ = false;
};

// Twelve held calls on a pool that starts with eight threads: every one
// runs, and a quick call submitted after them runs while they are held.
TEST(WorkerPool, QuickTaskRunsWhileEveryStartedThreadIsHeld) {
  WorkerPool pool(8, 64);
  Gate gate;
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(pool.submit([&] { gate.enterAndHold(); }));
  EXPECT_TRUE(gate.waitInside(12));

  std::mutex mu;
  std::condition_variable cv;
  bool quickRan = false;
  ASSERT_TRUE(pool.submit([&] {
    std::lock_guard lock(mu);
    quickRan = true;
    cv.notify_all();
  }));
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return quickRan; }));
  }
  EXPECT_EQ(pool.threadCount(), 13u);
  gate.open();
  pool.stop();
}

TEST(WorkerPool, GrowsNoFurtherThanItsMaximum) {
  WorkerPool pool(1, 3);
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      gate.enterAndHold();
      ++done;
    }));
  }
  EXPECT_TRUE(gate.waitInside(3));
  EXPECT_EQ(pool.threadCount(), 3u);
  gate.open();
  pool.stop(/*runQueued=*/true);
  EXPECT_EQ(done, 5);
  EXPECT_FALSE(pool.submit([] {}));
}

TEST(WorkerPool, IdleThreadsTakeWorkBeforeNewOnesStart) {
  WorkerPool pool(4, 64);
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.submit([&] { ran = true; }));
    while (!ran) std::this_thread::yield();
  }
  EXPECT_EQ(pool.threadCount(), 4u);
}

}  // namespace
}  // namespace tingchao
