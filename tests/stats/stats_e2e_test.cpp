// The application and the statistics service end to end, as two processes
// on loopback: `tingchao --headless` against the fake store site reports the
// alert the page has shown to `tingchao-stats`, and the statistics it then
// reads through GetStockStatistics hold that report for today. The program
// runs with its production pacing, so one round takes a few seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/timefmt.h"
#include "stats/record.h"
#include "tests/fakes/store_site.h"
#include "tests/fakes/test_env.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/headless.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "stats-e2e-token";

std::string todayInBeijing() {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  int64_t y;
  unsigned m, d;
  civilFromDays(stats::beijingDay(now), y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(y), m, d);
  return buf;
}

TEST(StatsEndToEnd, ShownAlertAppearsInTodaysStatistics) {
  fakes::TempDir dir;
  support::ChildProcess service(
      {TINGCHAO_STATS_BINARY, "--db", "sqlite:" + dir.str() + "/data/stats.db", "--listen",
       "127.0.0.1:0"},
      {"HOME=" + dir.str(), "TZ=Asia/Shanghai"});
  const int statsPort = support::listeningPort(service.readLine());
  ASSERT_GT(statsPort, 0) << service.errors();

  fakes::StoreSite site;
  site.setStock("R683", "MG8J4CH/A", "available");
  const std::string config = dir.str() + "/config";
  const std::string appDir = config + "/Corvanto/Tingchao2";
  const Json target =
      support::chinaTarget("R683", "上海-环球港", "MG8J4CH/A", "iPhone 18 Pro 256GB 深蓝色");
  support::writeTextFile(appDir + "/settings.json", dumpJson(Json{{"items", {target}}}, 2));

  support::ChildProcess app(
      {TINGCHAO_BINARY, "--headless", "--listen", "127.0.0.1:0"},
      {"PATH=/nonexistent", "HOME=" + dir.str(), "XDG_CONFIG_HOME=" + config,
       "XDG_CACHE_HOME=" + dir.str() + "/cache", "TZ=Asia/Shanghai",
       "TINGCHAO_TOKEN=" + std::string(kToken), "TINGCHAO_STORE_CN_BASE=" + site.cnBase(),
       "TINGCHAO_STORE_GLOBAL_BASE=" + site.globalBase(),
       "TINGCHAO_STATS_BASE=http://127.0.0.1:" + std::to_string(statsPort),
       "TINGCHAO_RELEASE_API=http://127.0.0.1:9/releases/latest"});
  const int port = support::listeningPort(app.readLine());
  ASSERT_GT(port, 0) << app.errors();
  const support::Bridge bridge(port, kToken, 20s);

  const std::string filters =
      R"([{"date":")" + todayInBeijing() +
      R"(","area":"","model":"","capacity":"","color":"","city":"","recent":""}])";
  Json before = bridge.call("GetStockStatistics", filters);
  ASSERT_TRUE(before.contains("result")) << dumpJson(before);
  EXPECT_EQ(before["result"]["total"], 0);

  ASSERT_TRUE(bridge.call("Start").contains("result"));
  const Json state = bridge.waitForAlert(30s);
  ASSERT_TRUE(state.is_object() && !state["alert"].is_null()) << dumpJson(state) << app.errors();
  ASSERT_TRUE(bridge.call("AlertShown", R"(["cn:R683:MG8J4CH/A"])").contains("result"));

  // The report goes out on a task of its own: poll like the page's refresh.
  Json doc;
  auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    doc = bridge.call("GetStockStatistics", filters)["result"];
    if (doc.is_object() && doc["total"] == 1) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(doc.is_object()) << app.errors() << service.errors();
  EXPECT_EQ(doc["total"], 1) << dumpJson(doc) << service.errors();
  EXPECT_EQ(doc["city_count"], 1);
  ASSERT_EQ(doc["cities"].size(), 1u);
  EXPECT_EQ(doc["cities"][0]["area"], "cn");
  EXPECT_EQ(doc["cities"][0]["city"], "上海");
  EXPECT_EQ(doc["cities"][0]["products"][0]["stores"], Json::array({"上海-环球港"}));
  EXPECT_EQ(dumpJson(doc["products"]),
            R"([{"model":"iPhone 18 Pro","color":"深蓝色","capacity":"256GB","count":1}])");
  EXPECT_EQ(doc["options"]["model"], Json::array({"iPhone 18 Pro"}));
  EXPECT_NE(doc["latest_at"], "");

  EXPECT_EQ(app.stop(), 0) << app.errors();
  EXPECT_EQ(service.stop(), 0) << service.errors();
  const std::string log = service.errors();
  EXPECT_NE(log.find(" POST /api/iphone-stock/events 201 "), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /iphone-stock/api/stats 200 "), std::string::npos) << log;
}

}  // namespace
}  // namespace tingchao
