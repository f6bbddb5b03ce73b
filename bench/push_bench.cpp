// From the alert step to the last of 8 push channels' requests arriving at
// their loopback servers (HTTPS with a test CA, one server per channel, every
// one answering at once). The stock query notes the time it hands back the
// in-stock answer; each server notes when a request reaches it. Goal: under
// 50 ms (the "last_ms" counter, the mean over the iterations, and "worst_ms").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/fakes/push_receivers.h"
#include "tests/support/desktop_harness.h"

namespace tingchao {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Notes the arrival of the n-th request over all servers.
class Arrivals {
 public:
  void expect(int n) {
    std::lock_guard lock(mu_);
    want_ = n;
    seen_ = 0;
  }
  void arrived() {
    std::lock_guard lock(mu_);
    if (++seen_ == want_) {
      last_ = std::chrono::steady_clock::now();
      cv_.notify_all();
    }
  }
  SteadyTime waitLast() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return seen_ >= want_; });
    return last_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int want_ = 0;
  int seen_ = 0;
  SteadyTime last_;
};

void BM_AlertToLastPush(benchmark::State& state) {
  fakes::TestTls tls;
  Arrivals arrivals;
  std::vector<std::unique_ptr<fakes::ScriptedServer>> servers;
  for (int i = 0; i < 8; ++i) {
    servers.push_back(fakes::pushReceiver(&tls));
    servers.back()->setDefault(fakes::ScriptedAnswer{
        200, "{}", "application/json", "", {}, [&arrivals] { arrivals.arrived(); }});
  }
  auto hostOf = [&](int i) { return servers[i]->base().substr(8); };

  std::atomic<int64_t> answeredAt{0};
  testing::HarnessOptions o;
  o.caFile = tls.caFile();
  // The production clock: the push's time limit is read on it as shipped.
  o.clock = &Clock::system();
  o.endpoints.storeCNBase = "https://cn.store.test";
  o.endpoints.statsBase = "http://127.0.0.1:9";
  o.endpoints.telegramAPI = servers[0]->base();
  o.endpoints.wecomAPI = servers[1]->base();
  o.endpoints.dingtalkAPI = servers[2]->base();
  o.endpoints.feishuAPI = servers[3]->base();
  o.endpoints.serverchanAPI = servers[4]->base();
  const testing::TargetSpec part{"R683", "上海-环球港", "MYEV3CH/A"};
  testing::DesktopHarness h(
      {part},
      [&](const testing::QueryCall& call, const Context&) -> Result<Availability> {
        answeredAt = std::chrono::steady_clock::now().time_since_epoch().count();
        return Availability{{call.store + "." + call.parts[0], true}};
      },
      o);
  for (const std::string& url :
       {std::string("tgram://1:TOKEN/42"), std::string("wecombot://KEY"),
        std::string("dingtalk://SECRET@TOKEN"), std::string("feishu://SECRET@TOKEN"),
        std::string("schan://SENDKEY"), "ntfys://" + hostOf(5) + "/topic",
        "jsons://" + hostOf(6) + "/hook", "barks://" + hostOf(7) + "/DEVICE"}) {
    if (!h.desktop->AddPushChannel(url)) state.SkipWithError("channel refused");
  }

  double total = 0;
  double worst = 0;
  for (auto _ : state) {
    arrivals.expect(8);
    if (!h.desktop->Start()) state.SkipWithError("no start");
    SteadyTime last = arrivals.waitLast();
    double ms = std::chrono::duration<double, std::milli>(
                    last - SteadyTime(SteadyTime::duration(answeredAt.load())))
                    .count();
    state.SetIterationTime(ms / 1000);
    total += ms;
    worst = std::max(worst, ms);
    h.desktop->waitForTasks();
    h.desktop->DismissAlert();
  }
  state.counters["last_ms"] = total / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_AlertToLastPush)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace tingchao
