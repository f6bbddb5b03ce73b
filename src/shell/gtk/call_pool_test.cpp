#include "shell/gtk/call_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tingchao {
namespace {

using namespace std::chrono_literals;

TEST(CallPool, RunsTasksSideBySide) {
  CallPool pool(3);
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  bool allMet = true;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      std::unique_lock lock(mu);
      ++inside;
      cv.notify_all();
      // Each task waits for the other two: only three threads get here.
      if (!cv.wait_for(lock, 10s, [&] { return inside == 3; })) allMet = false;
    }));
  }
  {
    // stop() drops tasks not yet started: wait until all three have begun.
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return inside == 3; });
  }
  pool.stop();
  EXPECT_EQ(inside, 3);
  EXPECT_TRUE(allMet);
}

TEST(CallPool, StopFinishesRunningTasksAndDropsQueuedOnes) {
  CallPool pool(1);
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false;
  std::atomic<int> finished{0}, queuedRan{0};
  ASSERT_TRUE(pool.submit([&] {
    std::unique_lock lock(mu);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    ++finished;
  }));
  ASSERT_TRUE(pool.submit([&] { ++queuedRan; }));
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started; });
  }
  std::thread stopper([&] { pool.stop(); });
  // Once submit() refuses, stop() has begun; everything queued until then
  // must be dropped, not run.
  while (pool.submit([&] { ++queuedRan; })) std::this_thread::yield();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(queuedRan, 0);
  EXPECT_FALSE(pool.submit([] {}));
}

}  // namespace
}  // namespace tingchao
