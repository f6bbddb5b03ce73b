/*
 * Checks how long answers are kept, how simultaneous requests share a build, and eviction at
 * capacity. Builders count their calls, so the returned text or the counter shows whether an
 * answer was kept or built again.
 */
#include "stats/document_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tingchao::stats {
namespace {

using namespace std::chrono_literals;

TEST(DocumentCache, KeepsAnAnswerBrieflyAndUntilItsDayChanges) {
  ManualClock clock;
  DocumentCache cache(clock, 2s, 8);
  int built = 0;
  auto build = [&]() -> std::optional<std::string> { return "doc" + std::to_string(++built); };
  EXPECT_EQ(**cache.get("d1", 1, build), "doc1");
  EXPECT_EQ(**cache.get("d1", 1, build), "doc1");  // kept
  EXPECT_EQ(**cache.get("d2", 1, build), "doc2");  // other filters: their own
  cache.invalidate(2);                             // another day's report
  EXPECT_EQ(**cache.get("d1", 1, build), "doc1");
  cache.invalidate(1);  // a report of its day
  EXPECT_EQ(**cache.get("d1", 1, build), "doc3");
  // An answer must be younger than the two seconds, so one exactly that old is rebuilt.
  clock.advance(2s);  // too old
  EXPECT_EQ(**cache.get("d1", 1, build), "doc4");
  // A failure is not kept.
  EXPECT_FALSE(cache.get("d3", 1, [] { return std::optional<std::string>(); }));
  EXPECT_EQ(**cache.get("d3", 1, build), "doc5");
}

TEST(DocumentCache, IdenticalRequestsShareOneBuild) {
  ManualClock clock;
  DocumentCache cache(clock, 2s, 8);
  std::atomic<int> builds{0};
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto doc = cache.get("day", 1, [&]() -> std::optional<std::string> {
        ++builds;
        // Threads arriving during the sleep wait for this build. Later ones find the kept answer,
        // as the manual clock stands still, so a slow start does not cause a second build.
        std::this_thread::sleep_for(50ms);  // while the others arrive
        return "doc";
      });
      if (doc && **doc == "doc") ++same;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(same, 8);
  EXPECT_EQ(builds, 1);
}

TEST(DocumentCache, HoldsAtMostItsCapacity) {
  ManualClock clock;
  DocumentCache cache(clock, 2s, 2);
  int built = 0;
  auto build = [&]() -> std::optional<std::string> { return std::to_string(++built); };
  cache.get("a", 1, build);
  cache.get("b", 1, build);
  cache.get("c", 1, build);  // "a" goes
  // Still "3", so "c" was kept and the counter did not move.
  EXPECT_EQ(**cache.get("c", 1, build), "3");
  // The answer "4" shows that "a", the oldest of three, was evicted when "c" came in.
  EXPECT_EQ(**cache.get("a", 1, build), "4");  // built again
}

}  // namespace
}  // namespace tingchao::stats
