// The application and the statistics service end to end, as two processes
// on loopback: `tingchao --headless` against the fake store site reports the
// alert the page has shown to `tingchao-stats`, and the statistics it then
// reads through GetStockStatistics hold that report for today. The program
// runs with its production pacing, so one round takes a few seconds.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/timefmt.h"
#include "stats/record.h"
#include "stats/storage.h"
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
  EXPECT_NE(log.find(" \"POST\" \"/api/iphone-stock/events\" 201 "), std::string::npos) << log;
  EXPECT_NE(log.find(" \"GET\" \"/iphone-stock/api/stats\" 200 "), std::string::npos) << log;
}

// Every report the service answered as stored is in the database file after
// the service is killed without a chance to close it: commits reach the file
// before they are answered, however the log writes them.
TEST(StatsEndToEnd, StoredReportsOutliveAKilledService) {
  fakes::TempDir dir;
  const std::string path = dir.str() + "/stats.db";
  support::ChildProcess service({TINGCHAO_STATS_BINARY, "--db", "sqlite:" + path, "--listen",
                                 "127.0.0.1:0", "--rate-limit", "0"},
                                {"HOME=" + dir.str(), "TZ=Asia/Shanghai"});
  const int port = support::listeningPort(service.readLine());
  ASSERT_GT(port, 0) << service.errors();

  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  constexpr int kSenders = 4, kEach = 150;
  std::vector<int> stored(kSenders, 0);
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      for (int i = 0; i < kEach; ++i) {
        const Json report = {
            {"area", "cn"},
            {"province", "上海"},
            {"city", "上海"},
            {"store_number", "R" + std::to_string(100 + t)},
            {"store_name", "上海-门店" + std::to_string(t)},
            {"model", "iPhone 18 Pro"},
            {"capacity", "256GB"},
            {"color", "深蓝色"},
            {"sku", "M" + std::to_string(1000 + i) + "CH/A"},
            {"detected_at", formatRFC3339UTC(TimePoint(std::chrono::seconds(now - 60)))}};
        auto res = client.Post("/api/iphone-stock/events", dumpJson(report), "application/json");
        if (res && res->status == 201) ++stored[t];
      }
    });
  }
  for (auto& s : senders) s.join();
  for (int t = 0; t < kSenders; ++t) EXPECT_EQ(stored[t], kEach) << service.errors();
  service.signal(SIGKILL);
  service.wait();

  // SQLite's own file layer reads what the killed service left.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  auto scalar = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return value;
  };
  // Each report counts once: in the day's rollup, or among the counts the
  // service had not folded into it yet.
  const char* const counted =
      "SELECT (SELECT COALESCE(SUM(n), 0) FROM day_counts) + (SELECT COUNT(*) FROM events"
      " WHERE id > (SELECT through FROM folded_events))";
  EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM events"), std::to_string(kSenders * kEach));
  EXPECT_EQ(scalar(counted), std::to_string(kSenders * kEach));
  sqlite3_close(db);

  // The next start folds what was left pending, once.
  {
    auto store = stats::openSqliteStore(path, 1);
    ASSERT_TRUE(store) << store.error().message();
  }
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM events WHERE id > (SELECT through FROM folded_events)"),
            "0");
  EXPECT_EQ(scalar("SELECT SUM(n) FROM day_counts"), std::to_string(kSenders * kEach));
  sqlite3_close(db);
}

// Clients that hold connections open in every way they can do not keep the
// service from ending on SIGTERM (how fast it ends is measured by
// bench/stats_load --connections).
TEST(StatsEndToEnd, SigtermEndsTheServiceWhateverTheClientsDo) {
  fakes::TempDir dir;
  support::ChildProcess service(
      {TINGCHAO_STATS_BINARY, "--db", "sqlite:" + dir.str() + "/s.db", "--listen", "127.0.0.1:0"},
      {"HOME=" + dir.str()});
  const int port = support::listeningPort(service.readLine());
  ASSERT_GT(port, 0) << service.errors();
  const char* const starts[] = {
      "",                                              // idle
      "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: ",  // slow headers
      "POST /api/iphone-stock/events HTTP/1.1\r\nHost: x\r\nContent-Type: "
      "application/json\r\nContent-Length: 4000\r\n\r\n{",  // slow body
  };
  std::vector<int> fds;
  for (int i = 0; i < 30; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const char* start = starts[i % 3];
    ASSERT_GE(::send(fd, start, std::strlen(start), MSG_NOSIGNAL), 0);
    fds.push_back(fd);
  }
  httplib::Client client("127.0.0.1", port);
  auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(service.stop(SIGTERM, std::chrono::seconds(10)), 0) << service.errors();
  for (int fd : fds) ::close(fd);
}

TEST(StatsEndToEnd, VersionAndHelp) {
  support::ChildProcess version({TINGCHAO_STATS_BINARY, "--version"}, {});
  EXPECT_EQ(version.readLine(), std::string("tingchao-stats ") + TINGCHAO_VERSION_TEXT);
  EXPECT_EQ(version.wait(), 0);
  // A password on the command line is refused before anything is opened.
  support::ChildProcess refused(
      {TINGCHAO_STATS_BINARY, "--db", "postgresql://u:secret@127.0.0.1:1/db"}, {});
  EXPECT_EQ(refused.wait(), 2);
  EXPECT_THAT(refused.errors(), ::testing::HasSubstr("--db-password-file"));
}

}  // namespace
}  // namespace tingchao
