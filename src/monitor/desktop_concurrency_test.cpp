// The page's calls race the monitoring task, the Bark pushes and the
// observation reports. Run under ThreadSanitizer (preset "tsan") this test
// checks that they share state only under the parts' locks.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "tests/fakes/bark_receiver.h"
#include "tests/fakes/stats_service.h"
#include "tests/support/desktop_harness.h"

// The loopback fakes run on Debian's compiled cpp-httplib and OpenSSL, which
// are not built with ThreadSanitizer: the server's worker pool hands sockets
// between threads in ways the sanitizer cannot see, and the libc calls these
// libraries make (memcmp, write on a socket whose descriptor number is later
// reused, ...) are then reported as races. Only reports raised inside those
// libraries are dropped; every access of this project's code is still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n"
         "called_from_lib:libssl.so\n"
         "called_from_lib:libcrypto.so\n";
}

namespace tingchao {
namespace {

using namespace std::chrono_literals;
using testing::DesktopHarness;
using testing::HarnessOptions;
using testing::QueryCall;
using testing::targetID;
using testing::TargetSpec;

TEST(DesktopConcurrency, PageCallsRaceTheLoopAlertsAndReports) {
  fakes::StatsService stats;
  fakes::BarkReceiver bark;
  const std::vector<TargetSpec> targets = {
      {"R683", "上海-环球港", "PARTA"},
      {"R683", "上海-环球港", "PARTB"},
      {"R448", "北京-王府井", "PARTX"},
      {"R580", "成都-太古里", "PARTC"},
  };
  std::atomic<int> answers{0};
  HarnessOptions o;
  o.bark = bark.base() + "/key";
  o.caFile = bark.caFile();
  o.endpoints.storeCNBase = "https://cn.store.test";
  o.endpoints.statsBase = stats.base();
  o.autoAdvance = true;  // rounds follow each other without real waiting
  o.notificationsAuthorized = true;
  DesktopHarness h(
      targets,
      [&](const QueryCall& call, const Context&) -> Result<Availability> {
        std::this_thread::sleep_for(200us);  // a request takes a moment
        int n = answers.fetch_add(1);
        if (n % 5 == 3) return testing::throttled();
        if (n % 7 == 6) return Error("connection reset");
        Availability a;
        for (const auto& p : call.parts) a[call.store + "." + p] = (n % 11 == 10);
        return a;
      },
      o);
  Desktop& d = *h.desktop;

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the page's 800 ms poll, much faster
    while (!stop) {
      State s = d.GetState();
      (void)toJson(s);
    }
  });
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {  // start and pause buttons
      std::mt19937 rng(static_cast<unsigned>(t));
      while (!stop) {
        if (rng() % 2) {
          (void)d.Start();
        } else {
          d.Pause();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
      }
    });
  }
  threads.emplace_back([&] {  // the alert dialog
    std::mt19937 rng(7);
    while (!stop) {
      State s = d.GetState();
      if (s.Alert) {
        d.AlertShown(s.Alert->ID);
        d.AlertShown(targetID(targets[rng() % targets.size()]));
        if (rng() % 3 == 0) d.DismissAlert();
      }
      std::this_thread::sleep_for(100us);
    }
  });

  // Enough answers for several alerts, reports and cooldowns.
  while (answers.load() < 400) std::this_thread::sleep_for(5ms);
  stop = true;
  for (auto& t : threads) t.join();
  d.Pause();
  d.waitForTasks();

  State s = d.GetState();
  EXPECT_FALSE(s.Running);
  for (const Target& t : s.Items) EXPECT_NE(t.Status, "查询中") << t.ID;
  EXPECT_LE(s.Logs.size(), kMaxLogEntries);
}

}  // namespace
}  // namespace tingchao
