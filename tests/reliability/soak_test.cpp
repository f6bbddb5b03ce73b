// Soak of the monitoring loop: the real pickup query against the store
// simulator on loopback, 20 of its China stores, 30% of answers failing in a
// random mix of 541, 403, 429, 503, time-outs and malformed bodies (set per
// request through the simulator's control commands), paced by a manual
// clock.
//
// Checked throughout: every store's cooldown follows the back-off sequence
// (60, 120, 240, 300, 300 s; forgotten on success; kept on a plain failure)
// in its detail text and in when the store is asked again; no status stays
// "查询中" outside its own request. Checked between warm-up and the end: the
// resident memory grows by at most 1 MiB, and no file descriptor or thread
// is left behind.
//
// TINGCHAO_SOAK_ROUNDS sets the number of rounds (default 200;
// tests/reliability/full.sh runs 10,000).
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/diag.h"
#include "base/json.h"
#include "base/text.h"
#include "monitor/desktop.h"
#include "monitor/state.h"
#include "store/pickup_parse.h"
#include "store/pickup_query.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/test_env.h"
#include "tools/sim/simulator.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

constexpr int kStores = 20;
constexpr int kFailurePercent = 30;

int soakRounds() {
  const char* v = std::getenv("TINGCHAO_SOAK_ROUNDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 200;
}

long residentBytes() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

int entriesIn(const char* dir) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}
int openFds() { return entriesIn("/proc/self/fd"); }

// ThreadSanitizer keeps a history of memory accesses that grows with the
// run: resident memory says nothing about the program's own there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerMemory = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSanitizerMemory = true;
#else
constexpr bool kSanitizerMemory = false;
#endif
#else
constexpr bool kSanitizerMemory = false;
#endif
int threads() { return entriesIn("/proc/self/task"); }

// The manual clock (moving itself on every wait) with a look at each wait
// before it passes.
class SoakClock final : public Clock {
 public:
  SoakClock() { clock_.setAutoAdvance(true); }
  TimePoint now() const override { return clock_.now(); }
  SteadyTime steadyNow() const override { return clock_.steadyNow(); }
  bool sleepFor(const Context& ctx, Duration d) override {
    if (onWait) onWait(d);
    return clock_.sleepFor(ctx, d);
  }
  std::function<void(Duration)> onWait;  // set before the loop starts

 private:
  ManualClock clock_;
};

// The failures the site mixes into its answers.
enum class Failure { kNone, k541, k403, k429, k503, kTimeout, kMalformed };
constexpr const char* kFailureNames[] = {"ok", "541", "403", "429", "503", "time-out", "malformed"};

// A quiet simulated store: nothing in stock and no failures of its own; the
// soak sets every failure itself.
sim::SimulatorOptions quietStore(Clock& clock) {
  sim::SimulatorOptions o;
  o.clock = &clock;
  o.life.stockChance = 0;
  o.life.throttleChance = 0;
  o.life.slowChance = 0;
  o.life.failChance = 0;
  o.maxDrought = std::chrono::seconds(0);
  o.pageFillerBytes = 1024;
  o.requestLogSize = 0;
  return o;
}

// The watch list: the first kStores stores of the simulated China site, every
// third of them watching two parts, asked in one request.
Json settingsDocument(const sim::AreaWorld& cn) {
  std::vector<const ProductInfo*> parts;
  for (const auto& [series, list] : cn.series) {
    for (const ProductInfo& p : list) parts.push_back(&p);
  }
  Json items = Json::array();
  for (int i = 0; i < kStores; ++i) {
    const Store& store = cn.stores[static_cast<size_t>(i)];
    for (int k = 0; k < (i % 3 == 0 ? 2 : 1); ++k) {
      const ProductInfo& p = *parts[static_cast<size_t>(2 * i + k) % parts.size()];
      items.push_back(Json{
          {"id", "cn:" + store.StoreNumber + ":" + p.Code},
          {"area", {{"Title", cn.area.Title}, {"Locale", cn.area.Locale}, {"ShortCode", "cn"}}},
          {"store", {{"StoreNumber", store.StoreNumber}, {"CityStoreName", store.CityStoreName}}},
          {"product",
           {{"Title", p.Model + " " + p.Capacity + " " + p.Color},
            {"Type", p.Type},
            {"Code", p.Code}}},
          {"status", "等待"},
          {"checkedAt", ""},
          {"detail", ""}});
    }
  }
  return Json{{"items", items}, {"bark", ""}};
}

// Sets how the simulated store answers the next request about `store`.
void setFailure(sim::Simulator& site, const std::string& store, Failure f) {
  auto command = [&](const char* path, Json body) {
    body["store"] = store;
    auto [status, answer] = site.control("POST", path, dumpJson(body));
    if (status != 200) ADD_FAILURE() << path << " answered " << status << " " << dumpJson(answer);
  };
  command("/free", Json::object());
  switch (f) {
    case Failure::k541:
      return command("/throttle", Json{{"status", 541}, {"verification", true}});
    case Failure::k403:
      return command("/throttle", Json{{"status", 403}});
    case Failure::k429:
      return command("/throttle", Json{{"status", 429}});
    case Failure::k503:
      return command("/throttle", Json{{"status", 503}});
    case Failure::kTimeout:
      // The query gives up after 30 ms.
      return command("/fault", Json{{"kind", "timeout"}, {"ms", 150}});
    case Failure::kMalformed:
      return command("/fault", Json{{"kind", "malformed"}});
    case Failure::kNone:
      return;
  }
}

Duration nextBackoff(Duration previous) {
  if (previous < 60s) return 60s;
  return std::min<Duration>(previous * 2, 300s);
}

// What the loop is expected to do with one store.
struct StoreModel {
  Duration backoff{0};
  std::optional<TimePoint> retryAt;
  bool awaitingRetry = false;  // not asked since the cooldown was set
  int throttles = 0;
  int longestRun = 0;  // most consecutive cooldowns
  int run = 0;
};

// What the last request left for its store's targets to show.
struct Expected {
  std::string store;
  std::string status;
  std::string detailSuffix;  // the cooldown note; "" when none
  std::string detail;        // the whole detail when there is no cooldown note
};

TEST(Soak, MonitoringRoundsWithMixedFailuresKeepCooldownsMemoryAndResources) {
  // The query's diagnostics are expected noise here.
  DiagSink previousSink = setDiagSink([](std::string_view) {});
  const int rounds = soakRounds();
  const int warmup = std::max(20, rounds / 10);
  const int fdsBefore = openFds();
  // A runtime may start a thread of its own with the process's first thread
  // (ThreadSanitizer does): one thread started and joined first puts it in
  // the count before the soak begins.
  // That thread, joined, leaves the task list a moment after the join
  // returns, so the count is read once it has settled.
  std::thread([] {}).join();
  int threadsBefore = threads();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = threads();
    if (now == threadsBefore) break;
    threadsBefore = now;
  }

  std::vector<std::string> violations;
  std::mutex mu;  // guards everything below that the loop and the site share
  auto violate = [&](std::string what) {
    std::lock_guard lock(mu);
    if (violations.size() < 20) violations.push_back(std::move(what));
  };
  std::map<Failure, int> served;
  int roundsDone = 0;
  long rssWarm = 0, rssEnd = 0, rssPeak = 0;
  int fdsWarm = 0, fdsEnd = 0, threadsWarm = 0, threadsEnd = 0;
  bool finished = false;
  std::condition_variable finishedCv;

  {
    SoakClock clock;
    sim::Simulator site(quietStore(clock));
    ASSERT_TRUE(site.ok());
    const sim::AreaWorld& cn = *site.areaWorld("cn");
    ASSERT_GE(cn.stores.size(), static_cast<size_t>(kStores));
    Endpoints endpoints;
    endpoints.storeCNBase = site.cnBase();
    endpoints.storeGlobalBase = site.globalBase();

    fakes::ConfigHome home;
    std::filesystem::create_directories(home.appDir());
    std::ofstream(home.settingsPath()) << dumpJson(settingsDocument(cn), 2);

    std::mt19937 random(1234567);
    PickupSessionOptions sessionOptions;
    sessionOptions.requestTimeout = 30ms;
    PickupService pickup(endpoints, clock, sessionOptions);

    std::map<std::string, StoreModel> model;
    Duration maxLate{0};  // longest time from a cooldown's end to the next request
    std::optional<Expected> pending;
    std::unique_ptr<Desktop> desktop;

    // The state as the last request should have left it.
    auto checkPending = [&](const State& s) {
      if (!pending) return;
      for (const Target& t : s.Items) {
        if (t.store.StoreNumber != pending->store) continue;
        if (t.Status != pending->status) {
          violate(t.ID + " shows " + t.Status + ", expected " + pending->status);
        } else if (!pending->detailSuffix.empty() ? !endsWith(t.Detail, pending->detailSuffix)
                                                  : t.Detail != pending->detail) {
          violate(t.ID + " detail \"" + t.Detail + "\"");
        }
      }
      pending.reset();
    };

    DesktopOptions options;
    options.endpoints = endpoints;
    options.clock = &clock;
    options.queryErrorStatus = StockQueryFailure;
    options.query = [&](const Context& ctx, const Area& area, const Store& store,
                        const std::vector<Product>& products) -> Result<Availability> {
      State s = desktop->GetState();
      checkPending(s);
      for (const Target& t : s.Items) {
        if (t.Status == status::kQuerying && t.store.StoreNumber != store.StoreNumber) {
          violate(t.ID + " is still 查询中 while " + store.StoreNumber + " is asked");
        }
      }
      const TimePoint asked = clock.now();
      StoreModel& m = model[store.StoreNumber];
      if (m.retryAt && asked < *m.retryAt) violate(store.StoreNumber + " asked while cooling");
      if (m.retryAt && m.awaitingRetry) {
        m.awaitingRetry = false;
        // At the latest in the first round that reaches the store after the
        // cooldown ends: the rest of the round that just missed it, the wait
        // between rounds and the next round up to the store.
        Duration late = asked - *m.retryAt;
        maxLate = std::max(maxLate, late);
        if (late > 30s + 2 * kStores * (3s + 500ms)) {
          violate(store.StoreNumber + " asked late after its cooldown");
        }
      }
      Failure f = Failure::kNone;
      {
        std::lock_guard lock(mu);
        if (std::uniform_int_distribution<int>(0, 99)(random) < kFailurePercent) {
          f = static_cast<Failure>(std::uniform_int_distribution<int>(1, 6)(random));
        }
        ++served[f];
      }
      setFailure(site, store.StoreNumber, f);
      auto result = pickup.QueryRetailPickup(ctx, area, store, products);
      const TimePoint answered = clock.now();
      Expected e;
      e.store = store.StoreNumber;
      if (result) {
        m.backoff = 0s;
        m.retryAt.reset();
        m.run = 0;
        e.status = status::kOutOfStock;
      } else {
        e.status = StockQueryErrorStatus(result.error());
        if (e.status == status::kThrottled || e.status == status::kVerification) {
          m.backoff = nextBackoff(m.backoff);
          m.retryAt = answered + m.backoff;
          m.awaitingRetry = true;
          ++m.throttles;
          m.longestRun = std::max(m.longestRun, ++m.run);
          e.detailSuffix =
              format("；仅该门店冷却 %d 秒，其他门店继续监控",
                     static_cast<int>(
                         std::chrono::duration_cast<std::chrono::seconds>(m.backoff).count()));
        } else {
          e.detail = result.error().message();
        }
      }
      pending = e;
      if (!result) return result.error();
      return Availability(result->begin(), result->end());
    };

    clock.onWait = [&](Duration d) {
      if (d < 500ms) return;  // the query's random wait before a request
      State s = desktop->GetState();
      if (!s.Running || s.NextAt == 0 || s.Phase == phase::kQuerying) return;  // within a round
      checkPending(s);
      for (const Target& t : s.Items) {
        if (t.Status == status::kQuerying) violate(t.ID + " stays 查询中 after its round");
      }
      std::lock_guard lock(mu);
      ++roundsDone;
      if (roundsDone == warmup) {
        rssWarm = residentBytes();
        fdsWarm = openFds();
        threadsWarm = threads();
      }
      if (roundsDone >= warmup) rssPeak = std::max(rssPeak, residentBytes());
      if (roundsDone == rounds) {
        rssEnd = residentBytes();
        fdsEnd = openFds();
        threadsEnd = threads();
        desktop->Pause();  // the wait returns at once, the task ends
        finished = true;
        finishedCv.notify_all();
      }
    };

    fakes::RecordingShell shell;
    desktop = NewDesktop(nullptr, options);
    desktop->startup(Context::background(), shell);
    ASSERT_EQ(desktop->GetState().Items.size(), static_cast<size_t>(kStores + 7));
    ASSERT_TRUE(desktop->Start());
    {
      std::unique_lock lock(mu);
      finishedCv.wait(lock, [&] { return finished; });
    }
    desktop->shutdown(Context::background());
    desktop.reset();

    int throttles = 0, longest = 0;
    for (const auto& [store, m] : model) {
      throttles += m.throttles;
      longest = std::max(longest, m.longestRun);
    }
    std::printf(
        "[soak] %d rounds, %d stores, simulated %.1f h\n", roundsDone, kStores,
        std::chrono::duration<double, std::ratio<3600>>(clock.now() - TimePoint(1'800'000'000s))
            .count());
    std::printf("[soak] answers:");
    for (const auto& [f, n] : served) std::printf(" %s %d", kFailureNames[static_cast<int>(f)], n);
    std::printf(
        "\n[soak] %d cooldowns checked, longest run %d, asked again at most %.1f s "
        "after a cooldown ended; RSS %.2f MiB after warm-up, "
        "%.2f MiB at the end (peak %.2f MiB, growth %+.1f KiB); fds %d -> %d; "
        "threads %d -> %d\n",
        throttles, longest, std::chrono::duration<double>(maxLate).count(), rssWarm / 1048576.0,
        rssEnd / 1048576.0, rssPeak / 1048576.0, (rssEnd - rssWarm) / 1024.0, fdsWarm, fdsEnd,
        threadsWarm, threadsEnd);
    EXPECT_GT(throttles, 0);
    if (!kSanitizerMemory) {
      EXPECT_LE(rssEnd - rssWarm, 1 << 20) << "resident memory grew after warm-up";
    }
    // Connections come and go with time-outs: a few either way, never a trend.
    EXPECT_LE(fdsEnd, fdsWarm + 4);
    EXPECT_LE(threadsEnd, threadsWarm + 2);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(roundsDone, rounds);
  for (const auto& v : violations) ADD_FAILURE() << v;
  // Everything the soak started is gone with it. A joined thread leaves the
  // process's task list a moment after the join returns (the kernel wakes
  // the joiner before it reaps the thread), so give the count that moment.
  for (int i = 0; i < 100 && threads() != threadsBefore; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(threads(), threadsBefore);
  EXPECT_EQ(openFds(), fdsBefore);
  setDiagSink(previousSink);
}

}  // namespace
}  // namespace tingchao
