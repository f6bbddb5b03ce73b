// From the moment a pickup answer is read to the alert being visible in
// GetState. The query hands back an in-stock answer at once and notes the
// time; the alert step records the alert under the monitor lock and only then opens the
// bag through the shell, so the time of that shell call bounds the latency
// from above.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/json.h"
#include "monitor/desktop.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/test_env.h"

namespace tingchao {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// A shell that notes when the bag is opened.
class TimingShell : public fakes::RecordingShell {
 public:
  Status openURL(const Context&, const std::string&) override {
    std::lock_guard lock(mu_);
    opened_ = std::chrono::steady_clock::now();
    done_ = true;
    cv_.notify_all();
    return {};
  }
  SteadyTime waitOpened() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
    done_ = false;
    return opened_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  SteadyTime opened_;
};

void BM_AnswerToAlert(benchmark::State& state) {
  const int targets = static_cast<int>(state.range(0));
  fakes::ConfigHome home;
  Json items = Json::array();
  for (int i = 0; i < targets; ++i) {
    std::string part = "PART" + std::to_string(i);
    items.push_back(
        Json{{"id", "cn:R683:" + part},
             {"area", {{"Title", "中国大陆"}, {"Locale", "zh_CN"}, {"ShortCode", "cn"}}},
             {"store", {{"StoreNumber", "R683"}, {"CityStoreName", "上海-环球港"}}},
             {"product", {{"Title", "iPhone 18 Pro 256GB 深蓝色"}, {"Code", part}}}});
  }
  std::filesystem::create_directories(home.appDir());
  std::ofstream(home.settingsPath()) << dumpJson(Json{{"items", items}, {"bark", ""}});

  std::mutex mu;
  SteadyTime answered;
  DesktopOptions options;
  options.endpoints.storeCNBase = "https://cn.store.test";
  options.query = [&](const Context&, const Area&, const Store& store,
                      const std::vector<Product>& products) -> Result<Availability> {
    Availability a;
    // Only the last part is available: the whole answer is walked first.
    for (size_t i = 0; i < products.size(); ++i)
      a[store.StoreNumber + "." + products[i].Code] = i + 1 == products.size();
    std::lock_guard lock(mu);
    answered = std::chrono::steady_clock::now();
    return a;
  };
  options.queryErrorStatus = [](const Error&) { return TargetStatus::kFailed; };
  TimingShell shell;
  auto desktop = NewDesktop(nullptr, std::move(options));
  desktop->startup(Context::background(), shell);

  for (auto _ : state) {
    if (!desktop->Start()) state.SkipWithError("Start failed");
    SteadyTime opened = shell.waitOpened();
    desktop->waitForTasks();
    std::lock_guard lock(mu);
    state.SetIterationTime(std::chrono::duration<double>(opened - answered).count());
  }
  desktop->shutdown(Context::background());
}
BENCHMARK(BM_AnswerToAlert)
    ->Arg(1)
    ->Arg(20)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tingchao
