// Helper of bench/idle_cpu.sh: what monitoring costs the back end.
//
//   idle_monitor site
//       serves the fake store site on loopback, prints "cn <base>" and
//       "global <base>", and runs until killed;
//   idle_monitor monitor <cn-base> <global-base> <seconds> <stores> [noop]
//       monitors <stores> stores of area cn (one part each) with the real
//       pickup query against those bases, or with a query that answers at
//       once without any traffic ("noop"), for <seconds> of real time with the
//       production pacing, then prints one line of measurements.
//
// The site runs in a process of its own so that its CPU time is not counted.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/json.h"
#include "monitor/desktop.h"
#include "store/pickup_parse.h"
#include "store/pickup_query.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/store_site.h"
#include "tests/fakes/test_env.h"

using namespace tingchao;

namespace {

double seconds(const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

int runSite() {
  fakes::StoreSite site;
  std::printf("cn %s\nglobal %s\n", site.cnBase().c_str(), site.globalBase().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}

void writeSettings(const fakes::ConfigHome& home, int stores) {
  Json items = Json::array();
  for (int i = 0; i < stores; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "R%03d", 100 + i);
    std::string part = "MG8J4CH/A";
    items.push_back(
        Json{{"id", std::string("cn:") + number + ":" + part},
             {"area", {{"Title", "中国大陆"}, {"Locale", "zh_CN"}, {"ShortCode", "cn"}}},
             {"store", {{"StoreNumber", number}, {"CityStoreName", std::string("上海-") + number}}},
             {"product",
              {{"Title", "iPhone 18 Pro 256GB 深蓝色"}, {"Type", "iphone18pro"}, {"Code", part}}},
             {"status", "等待"},
             {"checkedAt", ""},
             {"detail", ""}});
  }
  std::filesystem::create_directories(home.appDir());
  std::ofstream(home.settingsPath()) << dumpJson(Json{{"items", items}, {"bark", ""}});
}

int runMonitor(const std::string& cnBase, const std::string& globalBase, int secs, int stores,
               bool noop) {
  fakes::ConfigHome home;
  writeSettings(home, stores);
  Endpoints endpoints;
  endpoints.storeCNBase = cnBase;
  endpoints.storeGlobalBase = globalBase;
  endpoints.statsBase = "http://127.0.0.1:9";

  PickupService pickup(endpoints, Clock::system());
  std::atomic<int> requests{0};
  DesktopOptions options;
  options.endpoints = endpoints;
  options.query = [&](const Context& ctx, const Area& area, const Store& store,
                      const std::vector<Product>& products) -> Result<Availability> {
    ++requests;
    if (noop) {
      Availability a;
      for (const Product& p : products) a[store.StoreNumber + "." + p.Code] = false;
      return a;
    }
    return pickup.QueryRetailPickup(ctx, area, store, products);
  };
  options.queryErrorStatus = StockQueryFailure;

  fakes::RecordingShell shell;
  auto desktop = NewDesktop(nullptr, std::move(options));
  desktop->startup(Context::background(), shell);

  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto t0 = std::chrono::steady_clock::now();
  if (auto s = desktop->Start(); !s) {
    std::fprintf(stderr, "idle_monitor: %s\n", s.error().message().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(secs));
  desktop->Pause();
  desktop->waitForTasks();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);

  int rounds = 0;
  int failed = 0;
  State st = desktop->GetState();
  for (const Entry& e : st.Logs) {
    if (e.Message.rfind("本轮发送", 0) == 0) ++rounds;
  }
  for (const Target& t : st.Items) {
    if (t.Status != "无货" && t.Status != "等待") ++failed;
  }
  double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
               seconds(before.ru_stime);
  std::printf(
      "mode=%s stores=%d wall_s=%.1f cpu_s=%.3f cpu_pct=%.4f requests=%d rounds_done=%d "
      "failed_targets=%d voluntary_switches=%ld\n",
      noop ? "noop" : "fake-site", stores, wall, cpu, 100.0 * cpu / wall, requests.load(), rounds,
      failed, after.ru_nvcsw - before.ru_nvcsw);
  desktop->shutdown(Context::background());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "site") return runSite();
  if (mode == "monitor" && argc >= 6) {
    return runMonitor(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                      argc > 6 && std::string(argv[6]) == "noop");
  }
  std::fprintf(stderr,
               "usage: idle_monitor site\n"
               "       idle_monitor monitor <cn-base> <global-base> <seconds> <stores> [noop]\n");
  return 2;
}
