// The statistics service over HTTP on 127.0.0.1, on both storage engines:
// a real SQLite file and a real PostgreSQL server started by the test run.
// Time comes from a manual clock, so "now", "today" and the rate limit are
// fixed by each test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/tasks.h"
#include "stats/record.h"
#include "stats/retention.h"
#include "stats/schema.h"
#include "stats/server.h"
#include "stats/sql_store.h"
#include "stats/stats_document.h"
#include "stats/storage.h"
#include "tests/fakes/test_env.h"
#include "tests/stats/postgres_server.h"

namespace tingchao::stats {
namespace {

using namespace std::chrono_literals;

TimePoint at(const char* utc) { return TimePoint(std::chrono::seconds(*parseUTCTime(utc))); }

// One server for the whole run; tests get a schema each.
testing::PostgresServer& postgres() {
  static testing::PostgresServer server;
  return server;
}

enum class Engine { kSqlite, kPostgres };

std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kSqlite ? "SQLite" : "PostgreSQL";
}

struct Product {
  const char* model;
  const char* capacity;
  const char* color;
  const char* sku;
};
const Product kA{"iPhone 18 Pro", "256GB", "深蓝色", "MG8J4CH/A"};
const Product kB{"iPhone 16", "128GB", "黑色", "MYE73CH/A"};
const Product kC{"Apple Watch SE 3", "40mm", "铝金属 · 午夜色 · GPS", "MXLK3CH/A"};

struct Store {
  const char* area;
  const char* city;
  const char* number;
  const char* name;
};
const Store kHuanqiu{"cn", "上海", "R683", "上海-环球港"};
const Store kPudong{"cn", "上海", "R389", "上海-浦东"};
const Store kSanlitun{"cn", "北京", "R320", "北京-三里屯"};
const Store kCauseway{"hk", "香港", "R409", "Causeway Bay"};

// A report of product `p` at store `s`, detected at `at` (Unix seconds).
Report reportOf(const Store& s, const Product& p, int64_t at) {
  Report r;
  r.area = s.area;
  r.city = r.province = s.city;
  r.storeNumber = s.number;
  r.storeName = s.name;
  r.model = p.model;
  r.capacity = p.capacity;
  r.color = p.color;
  r.sku = p.sku;
  r.detectedAt = at;
  return r;
}

// The reports `store` counts over its stores on the Beijing day `date`, or
// -1 when the query fails.
int64_t reportsOn(StatsStore& store, const char* date) {
  StatsSelection day;
  day.day = *parseBeijingDate(date);
  auto rows = store.query(day);
  EXPECT_TRUE(rows) << rows.error().message();
  if (!rows) return -1;
  int64_t total = 0;
  for (const auto& s : rows->stores) total += s.count;
  return total;
}

std::string record(const Store& s, const Product& p, const char* detectedAt) {
  return dumpJson(Json{{"area", s.area},
                       {"province", s.city},
                       {"city", s.city},
                       {"store_number", s.number},
                       {"store_name", s.name},
                       {"model", p.model},
                       {"capacity", p.capacity},
                       {"color", p.color},
                       {"sku", p.sku},
                       {"detected_at", detectedAt}});
}

class StatsServiceTest : public ::testing::TestWithParam<Engine> {
 protected:
  // 23:58 on 2026-09-20 in Beijing.
  static constexpr const char* kNow = "2026-09-20T15:58:00Z";

  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      if (!postgres().problem().empty())
        GTEST_SKIP() << "PostgreSQL tests skipped: " << postgres().problem();
      static std::atomic<int> next{0};
      const std::string schema = "t" + std::to_string(::getpid()) + "_" + std::to_string(next++);
      ASSERT_TRUE(postgres().exec("CREATE SCHEMA " + schema));
      connection_ = postgres().uri(schema);
    } else {
      connection_ = "sqlite:" + dir_.str() + "/stats/tingchao-stats.db";
    }
    clock_.advance(at(kNow) - clock_.now());
    // Counts stay pending until a test folds them: reads must count them
    // where they are.
    waits_.fold = 1h;
    openStore();
    startServer(0);
  }

  void TearDown() override { stopServer(); }

  void openStore() {
    auto store = openStatsStore(connection_, 4, waits_);
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
  }

  void startServer(int reportsPerMinute, std::chrono::milliseconds readTimeout = 10s) {
    ServerOptions options;
    options.port = 0;
    options.clock = &clock_;
    options.reportsPerMinute = reportsPerMinute;
    options.limits.headerDeadline = readTimeout;
    options.limits.bodyDeadline = readTimeout;
    options.healthClock = &healthClock_;
    options.trustedProxies = trustedProxies_;
    options.metricsPort = 0;
    options.diagnostics = [this](std::string_view line) {
      std::lock_guard lock(logMu_);
      diagnostics_.emplace_back(line);
    };
    options.accessLog = [this](std::string_view line) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(line);
    };
    server_ = std::make_unique<StatsServer>(*store_, options);
    ASSERT_TRUE(server_->bind());
    serving_ = std::thread([this] { (void)server_->serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_read_timeout(20, 0);
  }

  void stopServer() {
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
    server_.reset();
  }

  int post(const std::string& body) {
    auto res = client_->Post("/api/iphone-stock/events", body, "application/json");
    return res ? res->status : -1;
  }

  // The statistics document for `query`, checked to answer 200.
  Json stats(const std::string& query = "") {
    auto res = client_->Get(("/iphone-stock/api/stats?" + query).c_str());
    EXPECT_TRUE(res);
    if (!res) return Json();
    EXPECT_EQ(res->status, 200) << query << ": " << res->body;
    auto doc = parseJson(res->body);
    EXPECT_TRUE(doc) << res->body;
    return doc ? *doc : Json();
  }

  int statsStatus(const std::string& query) {
    auto res = client_->Get(("/iphone-stock/api/stats?" + query).c_str());
    return res ? res->status : -1;
  }

  // The seeded day, 2026-09-20 in Beijing, with one report on the day before
  // and one on the day after; times are UTC.
  void seed() {
    struct Row {
      const Store& store;
      const Product& product;
      const char* at;
      int status;
    };
    const Row rows[] = {
        {kHuanqiu, kA, "2026-09-19T16:00:00Z", 201},   // 00:00:00, the day's first second
        {kHuanqiu, kA, "2026-09-19T16:00:30Z", 200},   // same minute, store and SKU
        {kHuanqiu, kB, "2026-09-19T16:00:30Z", 201},   // same minute, other SKU
        {kSanlitun, kB, "2026-09-20T02:05:00Z", 201},  // 10:05
        {kCauseway, kA, "2026-09-20T02:40:00Z", 201},  // 10:40
        {kPudong, kA, "2026-09-20T03:10:00Z", 201},    // 11:10
        {kSanlitun, kA, "2026-09-20T03:20:00Z", 201},  // 11:20
        {kCauseway, kB, "2026-09-20T03:30:00Z", 201},  // 11:30
        {kHuanqiu, kC, "2026-09-20T15:59:59Z", 201},   // 23:59:59, the day's last second
        {kHuanqiu, kA, "2026-09-19T15:59:59Z", 201},   // the day before, 23:59:59
        {kSanlitun, kB, "2026-09-20T16:00:00Z", 201},  // the day after, 00:00:00
    };
    for (const Row& r : rows) {
      ASSERT_EQ(post(record(r.store, r.product, r.at)), r.status) << r.at;
    }
  }

  fakes::TempDir dir_;
  std::string connection_;
  ManualClock clock_;
  ManualClock healthClock_;
  std::unique_ptr<StatsStore> store_;
  std::unique_ptr<StatsServer> server_;
  std::thread serving_;
  std::unique_ptr<httplib::Client> client_;
  std::mutex logMu_;
  std::vector<std::string> log_;
  std::vector<std::string> diagnostics_;
  std::vector<Cidr> trustedProxies_;
  StoreWaits waits_;

  // Each window over `reports` (loaded around the hour `h0`) counts them.
  void expectWindowsCount(const std::vector<Report>& reports, int64_t h0);

  // Waits (really, briefly) for `n` access-log lines: each is written once
  // its answer has gone out.
  std::vector<std::string> logLines(size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(logMu_);
        if (log_.size() >= n) return log_;
      }
      std::this_thread::sleep_for(2ms);
    }
    std::lock_guard lock(logMu_);
    return log_;
  }
};

std::vector<int> hourly(const Json& doc) { return doc["hourly"].get<std::vector<int>>(); }

std::vector<int> hours(std::initializer_list<std::pair<int, int>> counts) {
  std::vector<int> h(24, 0);
  for (auto [hour, n] : counts) h[hour] = n;
  return h;
}

std::vector<std::string> cityNames(const Json& doc) {
  std::vector<std::string> names;
  for (const auto& c : doc["cities"]) names.push_back(c["city"].get<std::string>());
  return names;
}

TEST_P(StatsServiceTest, SeededDayGivesTheHandCountedDocument) {
  seed();
  Json doc = stats("date=2026-09-20");
  EXPECT_EQ(doc["total"], 8);
  EXPECT_EQ(doc["city_count"], 3);
  // Beijing hours: the first second of the day is hour 0, the last hour 23;
  // hours 0 and 10 tie below hour 11.
  EXPECT_EQ(hourly(doc), hours({{0, 2}, {10, 2}, {11, 3}, {23, 1}}));
  EXPECT_EQ(dumpJson(doc["hourly_products"][0]),
            R"([{"model":"iPhone 16","color":"黑色","capacity":"128GB","count":1},)"
            R"({"model":"iPhone 18 Pro","color":"深蓝色","capacity":"256GB","count":1}])");
  EXPECT_EQ(dumpJson(doc["hourly_products"][11]),
            R"([{"model":"iPhone 18 Pro","color":"深蓝色","capacity":"256GB","count":2},)"
            R"({"model":"iPhone 16","color":"黑色","capacity":"128GB","count":1}])");
  EXPECT_EQ(doc["hourly_products"][5], Json::array());
  EXPECT_EQ(
      dumpJson(doc["products"]),
      R"([{"model":"iPhone 18 Pro","color":"深蓝色","capacity":"256GB","count":4},)"
      R"({"model":"iPhone 16","color":"黑色","capacity":"128GB","count":3},)"
      R"({"model":"Apple Watch SE 3","color":"铝金属 · 午夜色 · GPS","capacity":"40mm","count":1}])");
  // Busiest first; 香港 and 北京 tie on 2 and the newer (11:30) goes first.
  EXPECT_THAT(cityNames(doc), ::testing::ElementsAre("上海", "香港", "北京"));
  EXPECT_EQ(
      dumpJson(doc["cities"][0]),
      R"({"area":"cn","city":"上海","stores":2,"count":4,"last_at":"2026-09-20T23:59:59+08:00",)"
      R"("product_count":3,)"
      R"("products":[{"model":"iPhone 18 Pro","color":"深蓝色","capacity":"256GB","count":2,)"
      R"("store_count":2,)"
      R"("stores":["上海-浦东","上海-环球港"],"last_at":"2026-09-20T11:10:00+08:00"},)"
      R"({"model":"Apple Watch SE 3","color":"铝金属 · 午夜色 · GPS","capacity":"40mm",)"
      R"("count":1,"store_count":1,"stores":["上海-环球港"],"last_at":"2026-09-20T23:59:59+08:00"},)"
      R"({"model":"iPhone 16","color":"黑色","capacity":"128GB","count":1,"store_count":1,)"
      R"("stores":["上海-环球港"],"last_at":"2026-09-20T00:00:30+08:00"}]})");
  EXPECT_EQ(doc["product_count"], 3);
  EXPECT_EQ(doc["cities"][1]["area"], "hk");
  EXPECT_EQ(doc["cities"][1]["last_at"], "2026-09-20T11:30:00+08:00");
  EXPECT_EQ(doc["cities"][2]["stores"], 1);
  // The newest report of all, whatever the selection, but never later than
  // now: the one of 00:00 on the 21st came two minutes ahead of the clock.
  EXPECT_EQ(doc["latest_at"], "2026-09-20T23:58:00+08:00");
  EXPECT_EQ(
      dumpJson(doc["options"]),
      R"({"model":["Apple Watch SE 3","iPhone 16","iPhone 18 Pro"],"area":["cn","hk"],)"
      R"("color":["深蓝色","铝金属 · 午夜色 · GPS","黑色"],"capacity":["128GB","256GB","40mm"]})");

  // Without a date: today in Beijing (the clock reads 23:58 on the 20th).
  EXPECT_EQ(stats(""), doc);
}

TEST_P(StatsServiceTest, EveryFilterNarrowsTheDocumentAndTheOtherFiltersOptions) {
  seed();
  // Each list of options holds what the other filters leave, so that a
  // choice never leads to an empty day.
  struct Case {
    std::string query;
    int total;
    std::vector<int> hourly;
    std::vector<std::string> cities;
    const char* options;
  };
  const Case cases[] = {
      {"area=hk&date=2026-09-20",
       2,
       hours({{10, 1}, {11, 1}}),
       {"香港"},
       R"({"model":["iPhone 16","iPhone 18 Pro"],"area":["cn","hk"],)"
       R"("color":["深蓝色","黑色"],"capacity":["128GB","256GB"]})"},
      {"date=2026-09-20&model=iPhone%2018%20Pro",
       4,
       hours({{0, 1}, {10, 1}, {11, 2}}),
       {"上海", "北京", "香港"},
       R"({"model":["Apple Watch SE 3","iPhone 16","iPhone 18 Pro"],"area":["cn","hk"],)"
       R"("color":["深蓝色"],"capacity":["256GB"]})"},
      {"capacity=128GB&date=2026-09-20",
       3,
       hours({{0, 1}, {10, 1}, {11, 1}}),
       {"香港", "北京", "上海"},
       R"({"model":["iPhone 16"],"area":["cn","hk"],)"
       R"("color":["黑色"],"capacity":["128GB","256GB","40mm"]})"},
      {"color=%E6%B7%B1%E8%93%9D%E8%89%B2&date=2026-09-20",
       4,
       hours({{0, 1}, {10, 1}, {11, 2}}),
       {"上海", "北京", "香港"},
       R"({"model":["iPhone 18 Pro"],"area":["cn","hk"],)"
       R"("color":["深蓝色","铝金属 · 午夜色 · GPS","黑色"],"capacity":["256GB"]})"},
      {"city=%E5%8C%97%E4%BA%AC&date=2026-09-20",
       2,
       hours({{10, 1}, {11, 1}}),
       {"北京"},
       R"({"model":["iPhone 16","iPhone 18 Pro"],"area":["cn"],)"
       R"("color":["深蓝色","黑色"],"capacity":["128GB","256GB"]})"},
      {"area=cn&capacity=256GB&city=%E4%B8%8A%E6%B5%B7&date=2026-09-20",
       2,
       hours({{0, 1}, {11, 1}}),
       {"上海"},
       R"({"model":["iPhone 18 Pro"],"area":["cn"],)"
       R"("color":["深蓝色"],"capacity":["128GB","256GB","40mm"]})"},
      {"area=jp&date=2026-09-20",
       0,
       hours({}),
       {},
       R"({"model":[],"area":["cn","hk"],"color":[],"capacity":[]})"},
      {"date=2026-09-20&model=iPhone%2099",
       0,
       hours({}),
       {},
       R"({"model":["Apple Watch SE 3","iPhone 16","iPhone 18 Pro"],"area":[],)"
       R"("color":[],"capacity":[]})"},
  };
  for (const Case& c : cases) {
    Json doc = stats(c.query);
    EXPECT_EQ(doc["total"], c.total) << c.query;
    EXPECT_EQ(hourly(doc), c.hourly) << c.query;
    EXPECT_EQ(cityNames(doc), c.cities) << c.query;
    EXPECT_EQ(doc["city_count"], c.cities.size()) << c.query;
    EXPECT_EQ(dumpJson(doc["options"]), c.options) << c.query;
  }

  // Other days hold only their own reports and options.
  Json before = stats("date=2026-09-19");
  EXPECT_EQ(before["total"], 1);
  EXPECT_EQ(hourly(before), hours({{23, 1}}));
  EXPECT_EQ(dumpJson(before["options"]),
            R"({"model":["iPhone 18 Pro"],"area":["cn"],"color":["深蓝色"],"capacity":["256GB"]})");
  Json after = stats("date=2026-09-21");
  EXPECT_EQ(after["total"], 1);
  EXPECT_EQ(hourly(after), hours({{0, 1}}));
  EXPECT_EQ(stats("date=2026-09-10")["total"], 0);
}

TEST_P(StatsServiceTest, RecentMeansTheLastSixtyMinutesBeforeNow) {
  seed();
  // 00:30 on the 21st in Beijing: the last hour reaches back over midnight.
  clock_.advance(at("2026-09-20T16:30:00Z") - clock_.now());
  Json doc = stats("date=2026-09-21&recent=1");
  EXPECT_EQ(doc["total"], 2);
  EXPECT_EQ(hourly(doc), hours({{0, 1}, {23, 1}}));
  EXPECT_THAT(cityNames(doc), ::testing::ElementsAre("北京", "上海"));  // the newer first
  EXPECT_EQ(doc["cities"][1]["last_at"], "2026-09-20T23:59:59+08:00");
  EXPECT_EQ(stats("recent=1"), doc);  // today is the default
  // The options stay those of the day.
  EXPECT_EQ(doc["options"]["model"], Json::array({"iPhone 16"}));
  EXPECT_EQ(stats("date=2026-09-21&recent=1&area=hk")["total"], 0);
  EXPECT_EQ(stats("date=2026-09-20&recent=0")["total"], 8);
  // The last hour of another day is not offered: it is refused with a
  // reason, not answered with today's.
  auto past = client_->Get("/iphone-stock/api/stats?date=2026-09-20&recent=1");
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 400);
  EXPECT_THAT(past->body, ::testing::HasSubstr("only offered for today"));

  // An hour later the window holds nothing; reports ahead of now never count.
  clock_.advance(1h);
  EXPECT_EQ(stats("recent=1")["total"], 0);
  ASSERT_EQ(post(record(kPudong, kB, "2026-09-20T17:33:00Z")), 201);  // 3 min ahead
  EXPECT_EQ(stats("recent=1")["total"], 0);
  clock_.advance(3min);
  EXPECT_EQ(stats("recent=1")["total"], 1);
}

// A window is read from whole hours' rollups and the events at its edges;
// whichever way an hour is cut, and whether the reports' counts are in the
// rollups already, still pending, or some of each, the counts and latest
// times per store and product equal those counted from the reports
// themselves.
TEST_P(StatsServiceTest, WindowsCutAnywhereCountLikeTheirReports) {
  const int64_t h0 = *parseUTCTime("2026-09-20T10:00:00Z");
  const Store* stores[] = {&kHuanqiu, &kPudong, &kCauseway};
  const Product* products[] = {&kA, &kB};
  std::vector<Report> reports;
  auto add = [&](const Store& st, const Product& p, int64_t t) {
    reports.push_back(reportOf(st, p, t));
  };
  // 10:00 to 13:20 UTC: a report every 7 minutes on the half minute, stores
  // and products in turn, and another store's reports on each hour's first
  // and last second, but none after 13:17:30 in the last hour.
  for (int64_t t = h0 + 90, i = 0; t < h0 + 3 * 3600 + 1200; t += 420, ++i) {
    add(*stores[i % 3], *products[(i / 3) % 2], t);
  }
  for (int64_t h = h0; h < h0 + 4 * 3600; h += 3600) {
    add(kSanlitun, kA, h);
    if (h < h0 + 3 * 3600) add(kSanlitun, kB, h + 3599);
  }
  // Two SKUs of one store's product in one minute: two reports of one group
  // in one minute.
  add(kSanlitun, kA, h0 + 3600 + 3000);
  add(kSanlitun, {kA.model, kA.capacity, kA.color, "MG8K4CH/A"}, h0 + 3600 + 3010);
  enum class Counts { kFolded, kPending, kMixed };
  for (Counts counts : {Counts::kFolded, Counts::kPending, Counts::kMixed}) {
    SCOPED_TRACE(static_cast<int>(counts));
    stopServer();
    store_.reset();
    if (GetParam() == Engine::kPostgres) {
      static int round = 0;
      const std::string schema = "w" + std::to_string(::getpid()) + "_" + std::to_string(round++);
      ASSERT_TRUE(postgres().exec("CREATE SCHEMA " + schema));
      connection_ = postgres().uri(schema);
    } else {
      connection_ =
          "sqlite:" + dir_.str() + "/w" + std::to_string(static_cast<int>(counts)) + ".db";
    }
    openStore();
    // Bulk loads write the rollups at once; single reports leave their
    // counts pending.
    const size_t bulk = counts == Counts::kFolded  ? reports.size()
                        : counts == Counts::kMixed ? reports.size() / 2
                                                   : 0;
    ASSERT_TRUE(
        store_->addReports({reports.begin(), reports.begin() + static_cast<ptrdiff_t>(bulk)}));
    for (size_t i = bulk; i < reports.size(); ++i) ASSERT_TRUE(store_->addReport(reports[i]));
    expectWindowsCount(reports, h0);
  }
}

void StatsServiceTest::expectWindowsCount(const std::vector<Report>& reports, int64_t h0) {
  struct Case {
    const char* name;
    int64_t from, to;
  };
  const Case cases[] = {
      {"whole hours", h0, h0 + 2 * 3600},
      {"late start, ends at an hour", h0 + 3000, h0 + 3600 * 2},
      {"early start, ends at an hour", h0 + 600, h0 + 3600 * 2},
      {"the last hour, reports after its end", h0 + 3600 + 1800, h0 + 2 * 3600 + 1801},
      {"the last hour, nothing after its end", h0 + 2 * 3600 + 1065, h0 + 3 * 3600 + 1065},
      {"late start in a minute with a report", h0 + 2 * 3600 + 430, h0 + 3 * 3600},
      {"inside one hour", h0 + 300, h0 + 3000},
      {"over four hours", h0 + 3500, h0 + 3 * 3600 + 100},
      {"on the first second", h0 + 3599, h0 + 3600},
      {"both edges inside minutes", h0 + 3600 + 5, h0 + 2 * 3600 - 5},
      {"an hour with two reports of a group in a minute, cut", h0 + 3600 + 60, h0 + 2 * 3600},
  };
  for (const Case& c : cases) {
    std::map<std::pair<std::string, std::string>, std::pair<int64_t, int64_t>> want, got;
    for (const Report& r : reports) {
      if (r.detectedAt < c.from || r.detectedAt >= c.to) continue;
      auto& [n, last] = want[{r.storeNumber, r.model}];
      ++n;
      last = std::max(last, r.detectedAt);
    }
    StatsSelection sel;
    sel.day = beijingDay(c.from);
    sel.window = std::make_pair(c.from, c.to);
    auto rows = store_->query(sel);
    ASSERT_TRUE(rows) << rows.error().message();
    for (const StoreProductCount& sp : rows->stores) {
      auto& [n, last] = got[{sp.storeNumber, sp.model}];
      n += sp.count;
      last = std::max(last, sp.lastAt);
    }
    EXPECT_EQ(got, want) << c.name;
  }
}

// Reports' counts are folded into the rollups in the background; every
// answer is the same before the fold and after it.
TEST_P(StatsServiceTest, PendingCountsAnswerAsTheirFoldDoes) {
  seed();
  const int64_t now = *parseUTCTime(kNow);
  std::vector<StatsSelection> selections;
  for (const StatsFilter& f :
       {StatsFilter{}, StatsFilter{"cn", "", "", "", ""}, StatsFilter{"", "", "", "", "上海"},
        StatsFilter{"", kA.model, kA.capacity, kA.color, ""}}) {
    StatsSelection day;
    day.day = beijingDay(now);
    day.filter = f;
    selections.push_back(day);
    StatsSelection window = day;
    window.window = std::make_pair(now - 3600, now + 1);
    selections.push_back(window);
  }
  StatsSelection before;
  before.day = beijingDay(now) - 1;
  selections.push_back(before);
  auto documents = [&] {
    std::vector<std::string> docs;
    for (const StatsSelection& sel : selections) {
      auto rows = store_->query(sel);
      EXPECT_TRUE(rows) << rows.error().message();
      docs.push_back(rows ? buildStatsDocument(*rows, sel.filter) : "");
    }
    return docs;
  };
  const std::vector<std::string> pending = documents();
  EXPECT_EQ(parseJson(pending[0])->at("total"), 8);
  auto& sqlStore = dynamic_cast<SqlStatsStore&>(*store_);
  auto folded = sqlStore.foldPending();
  ASSERT_TRUE(folded) << folded.error().message();
  EXPECT_EQ(*folded, 10);  // every new report, the repeat not
  EXPECT_EQ(documents(), pending);
  EXPECT_EQ(*sqlStore.foldPending(), 0);
}

TEST_P(StatsServiceTest, RepeatedReportsCountOnce) {
  ASSERT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:00:05Z")), 201);
  // Same minute, area, store and SKU: stored once, whatever else differs.
  ASSERT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:00:05Z")), 200);
  ASSERT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:00:59Z")), 200);
  Store renamed = kHuanqiu;
  renamed.name = "上海-环球港（新）";
  ASSERT_EQ(post(record(renamed, kA, "2026-09-20T15:00:30Z")), 200);
  // A new minute, another store or another SKU is a new record.
  ASSERT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:01:00Z")), 201);
  ASSERT_EQ(post(record(kPudong, kA, "2026-09-20T15:00:05Z")), 201);
  ASSERT_EQ(post(record(kHuanqiu, kB, "2026-09-20T15:00:05Z")), 201);
  Json doc = stats();
  EXPECT_EQ(doc["total"], 4);
  EXPECT_EQ(doc["cities"][0]["count"], 4);
  EXPECT_EQ(doc["cities"][0]["products"][0]["count"], 3);
}

// Reports written at the same moment share transactions, yet each caller
// learns whether its own report was new, and every report is counted once.
TEST_P(StatsServiceTest, ConcurrentReportsEachGetTheirOwnAnswer) {
  // Enough threads for batches of many reports, each told its own outcome.
  constexpr int kThreads = 40, kShared = 30, kOwn = 5;
  const int64_t base = *parseUTCTime("2026-09-20T10:00:00Z");
  auto report = [&](const Store& s, int minute) { return reportOf(s, kA, base + minute * 60); };
  const Store* own[] = {&kHuanqiu, &kPudong, &kSanlitun, &kCauseway};
  std::atomic<int> sharedNew{0}, ownNew{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kShared + kOwn; ++i) {
        // Every thread sends the same shared reports (minutes 0 to 29 at one
        // store); its own ones lie in a band of minutes no other thread uses.
        const bool shared = i < kShared;
        auto added = shared ? store_->addReport(report(kHuanqiu, i))
                            : store_->addReport(report(*own[t % 4], t * kOwn + i));
        if (!added) {
          ++failed;
        } else if (*added) {
          ++(shared ? sharedNew : ownNew);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(sharedNew, kShared);
  EXPECT_EQ(ownNew, kThreads * kOwn);
  EXPECT_EQ(stats()["total"], kShared + kThreads * kOwn);
}

TEST_P(StatsServiceTest, BadInputIsRefusedAndNothingIsStored) {
  const std::string good = record(kHuanqiu, kA, "2026-09-20T15:00:00Z");
  auto changed = [&](const char* key, Json value) {
    Json j = *parseJson(good);
    j[key] = std::move(value);
    return dumpJson(j);
  };
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"malformed JSON", R"({"area":"cn")", 400},
      {"not an object", "[1,2]", 400},
      {"empty body", "", 400},
      {"unknown area", changed("area", "mars"), 400},
      {"store number", changed("store_number", "683"), 400},
      {"empty model", changed("model", ""), 400},
      {"empty capacity", changed("capacity", ""), 400},
      {"empty colour", changed("color", ""), 400},
      {"empty SKU", changed("sku", ""), 400},
      {"number for a text", changed("city", 3), 400},
      {"member too long", changed("store_name", std::string(201, 'x')), 400},
      {"local time", changed("detected_at", "2026-09-20T23:00:00+08:00"), 400},
      {"too far ahead", changed("detected_at", "2026-09-20T16:03:01Z"), 400},
      {"older than 7 days", changed("detected_at", "2026-09-13T15:57:59Z"), 400},
      {"bad UTF-8", std::string(good).replace(good.find("深"), 3, "\xE6\xB7\x20"), 400},
      {"larger than 4 KiB", changed("province", std::string(4200, 'p')), 413},
  };
  for (const Case& c : cases) {
    auto res = client_->Post("/api/iphone-stock/events", c.body, "application/json");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    auto reason = parseJson(res->body);
    ASSERT_TRUE(reason && reason->contains("error")) << c.name << ": " << res->body;
    EXPECT_FALSE((*reason)["error"].get<std::string>().empty()) << c.name;
  }
  Json doc = stats();
  EXPECT_EQ(doc["total"], 0);
  EXPECT_EQ(doc["latest_at"], "");
  EXPECT_EQ(post(good), 201);  // the service is still fine

  // Bad filters.
  for (const char* query :
       {"date=2026-9-20", "date=20260920", "date=2026-02-30", "area=xx", "recent=yes"}) {
    EXPECT_EQ(statsStatus(query), 400) << query;
  }
}

TEST_P(StatsServiceTest, RateLimitPerClientAddress) {
  stopServer();
  startServer(3);
  for (int i = 0; i < 3; ++i) {
    std::string when = "2026-09-20T15:0" + std::to_string(i) + ":00Z";
    ASSERT_EQ(post(record(kHuanqiu, kA, when.c_str())), 201) << i;
  }
  auto res = client_->Post("/api/iphone-stock/events", record(kHuanqiu, kA, "2026-09-20T15:05:00Z"),
                           "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
  EXPECT_EQ(res->get_header_value("Retry-After"), "20");
  EXPECT_EQ(stats()["total"], 3);  // queries are not limited, and nothing was stored
  clock_.advance(20s);
  EXPECT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:05:00Z")), 201);
  EXPECT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:06:00Z")), 429);
}

TEST_P(StatsServiceTest, OldReportsAreDeletedOnceADayByWholeBeijingDays) {
  seed();
  // 91 days on, at 23:59 on 2026-12-19 in Beijing, with 90 days kept: the
  // cut is the start of 2026-09-20 there, so the 19th goes and the 20th
  // stays whole, its counts and its rollups alike.
  TaskGroup tasks;
  clock_.advance(at("2026-12-19T15:59:00Z") - clock_.now());
  tasks.spawn([&](const Context& ctx) { runRetention(ctx, clock_, *store_, 90); });
  clock_.waitForSleeps(1);
  EXPECT_EQ(stats("date=2026-09-19")["total"], 0);
  Json kept = stats("date=2026-09-20");
  EXPECT_EQ(kept["total"], 8);
  int64_t inCities = 0;
  for (const auto& c : kept["cities"]) inCities += c["count"].get<int64_t>();
  EXPECT_EQ(inCities, 8);
  EXPECT_EQ(stats("date=2026-09-21")["total"], 1);
  // A day and an hour on (01:00 on 2026-12-21 in Beijing) the next daily turn
  // cuts at the start of 2026-09-22: the 20th and the 21st are gone.
  clock_.advance(25h);
  clock_.waitForSleeps(2);
  EXPECT_EQ(stats("date=2026-09-20")["total"], 0);
  EXPECT_EQ(stats("date=2026-09-20")["cities"], Json::array());
  EXPECT_EQ(stats("date=2026-09-21")["total"], 0);
  EXPECT_EQ(stats("date=2026-09-21")["options"]["model"], Json::array());
  tasks.stop();
}

TEST_P(StatsServiceTest, ReopeningKeepsTheDataAndTheSchema) {
  seed();
  stopServer();
  store_.reset();
  openStore();
  startServer(0);
  EXPECT_EQ(stats("date=2026-09-20")["total"], 8);
}

TEST_P(StatsServiceTest, HealthAndAccessLog) {
  auto res = client_->Get("/healthz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok\n");
  EXPECT_EQ(post("{}"), 400);
  EXPECT_EQ(client_->Get("/nothing")->status, 404);
  // The line is written once the answer has gone out.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(logMu_);
      if (log_.size() >= 3) break;
    }
    std::this_thread::sleep_for(2ms);
  }
  std::lock_guard lock(logMu_);
  // Lines are written as answers go out, so two close requests may swap.
  EXPECT_THAT(log_, ::testing::UnorderedElementsAre(
                        ::testing::MatchesRegex(
                            "2026-09-20T15:58:00Z 127\\.0\\.0\\.1 \"GET\" "
                            "\"/healthz\" 200 3 [0-9]+\\.[0-9]{3}ms \"cpp-httplib/.*\""),
                        ::testing::HasSubstr(" \"POST\" \"/api/iphone-stock/events\" 400 "),
                        ::testing::HasSubstr(" \"GET\" \"/nothing\" 404 ")));
}

TEST_P(StatsServiceTest, SlowClientIsCutOffAndOthersAreServed) {
  stopServer();
  startServer(0, 200ms);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const char partial[] =
      "POST /api/iphone-stock/events HTTP/1.1\r\nHost: x\r\nContent-Length: 300\r\n\r\n{";
  ASSERT_GT(::send(fd, partial, sizeof partial - 1, 0), 0);
  EXPECT_EQ(stats()["total"], 0);  // answered meanwhile
  // The stalled request is given up after the read time-out: it is answered
  // with an error or its connection is closed, well before the 5 s bound.
  char buf[512];
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string got;
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    got.append(buf, static_cast<size_t>(n));
    if (got.find("\r\n\r\n") != std::string::npos) break;
  }
  EXPECT_TRUE(n == 0 || got.rfind("HTTP/1.1 4", 0) == 0) << n << " " << got;
  ::close(fd);
  EXPECT_EQ(stats()["total"], 0);
}

TEST_P(StatsServiceTest, OnePlaceAndProductCountOnceWhateverTheSpelling) {
  auto with = [&](const char* key, const char* value, const char* when) {
    Json j = *parseJson(record(kHuanqiu, kA, when));
    j[key] = value;
    return dumpJson(j);
  };
  EXPECT_EQ(post(with("sku", "MYEA3CH/A", "2026-09-20T15:00:00Z")), 201);
  // The same SKU spelt with a blank or in small letters is the same report.
  EXPECT_EQ(post(with("sku", "MYEA3CH/A ", "2026-09-20T15:00:10Z")), 200);
  EXPECT_EQ(post(with("sku", "myea3ch/a", "2026-09-20T15:00:20Z")), 200);
  // A city with an invisible character inside is refused, not a city of
  // its own.
  EXPECT_EQ(post(with("city", "上\u200b海", "2026-09-20T15:01:00Z")), 400);
  EXPECT_EQ(post(with("city", " 上海 ", "2026-09-20T15:02:00Z")), 201);
  Json doc = stats();
  EXPECT_EQ(doc["total"], 2);
  EXPECT_THAT(cityNames(doc), ::testing::ElementsAre("上海"));
}

// Another program holds the database's write lock (an open write
// transaction on SQLite, a table lock on PostgreSQL): reports fail within
// the bounded waits, the health check says so at once, and all is well
// again once the lock goes.
// A write transaction that never began (the file's write lock held by
// another program) ends as surely as a committed one: the copier, which
// waits for the open ones before it restarts the log, still restarts it,
// and the writers it holds off meanwhile go on.
TEST(StatsSqlite, FailedWritesDoNotHoldOffTheLogsRestart) {
  fakes::TempDir dir;
  const std::string path = dir.str() + "/stats.db";
  StoreWaits waits;
  waits.statement = 100ms;
  auto store = openStatsStore("sqlite:" + path, 4, waits);
  ASSERT_TRUE(store) << store.error().message();
  Report r = reportOf(kHuanqiu, kA, 1789869900);
  r.sku = "M0";

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE((*store)->addReport(r));  // its BEGIN found the lock held
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  std::atomic<int64_t> failed{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 2; ++t) {
    senders.emplace_back([&, t, r]() mutable {
      for (int i = t; i < 8000; i += 2) {
        r.city = r.province = "城市" + std::to_string(i % 40);
        r.storeNumber = "R" + std::to_string(100 + i % 150);
        r.sku = "M" + std::to_string(i % 24);
        r.detectedAt = 1789869900 + i / 600 * 60;
        if (!(*store)->addReport(r)) ++failed;
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(reportsOn(**store, "2026-09-20"), 8000);
}

TEST_P(StatsServiceTest, HeldLocksBoundEveryWait) {
  stopServer();
  store_.reset();
  waits_.statement = 300ms;
  waits_.lock = 200ms;
  waits_.writer = 500ms;
  waits_.pool = 500ms;
  openStore();
  startServer(0);
  ASSERT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:00:00Z")), 201);

  sqlite3* lite = nullptr;
  PGconn* pg = nullptr;
  if (GetParam() == Engine::kSqlite) {
    ASSERT_EQ(sqlite3_open((dir_.str() + "/stats/tingchao-stats.db").c_str(), &lite), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lite, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  } else {
    pg = PQconnectdb(connection_.c_str());
    ASSERT_EQ(PQstatus(pg), CONNECTION_OK);
    for (const char* sql : {"BEGIN", "LOCK TABLE events IN EXCLUSIVE MODE"}) {
      PGresult* r = PQexec(pg, sql);
      ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(pg);
      PQclear(r);
    }
  }
  EXPECT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:01:00Z")), 503);
  EXPECT_EQ(client_->Get("/healthz")->status, 503);
  EXPECT_EQ(stats()["total"], 1);  // reading goes on beside the lock
  // Reports posted together: one batch is taken and fails statement by
  // statement, the others wait in the queue past its deadline. Every one is
  // answered, none hangs.
  std::vector<int> statuses(6, 0);
  std::vector<std::thread> posting;
  for (size_t i = 0; i < statuses.size(); ++i) {
    posting.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", server_->port());
      c.set_read_timeout(20, 0);
      const std::string at = "2026-09-20T15:0" + std::to_string(2 + i) + ":00Z";
      auto res =
          c.Post("/api/iphone-stock/events", record(kPudong, kA, at.c_str()), "application/json");
      statuses[i] = res ? res->status : -1;
    });
  }
  for (auto& t : posting) t.join();
  EXPECT_THAT(statuses, ::testing::Each(503));

  if (lite) {
    sqlite3_exec(lite, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lite);
  } else {
    PQclear(PQexec(pg, "ROLLBACK"));
    PQfinish(pg);
  }
  EXPECT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:01:00Z")), 201);
  EXPECT_EQ(client_->Get("/healthz")->status, 200);
  EXPECT_EQ(stats()["total"], 2);
}

TEST_P(StatsServiceTest, MetricsAreServedApartFromThePublicListener) {
  stopServer();
  startServer(1);
  EXPECT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:00:00Z")), 201);
  EXPECT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:01:00Z")), 429);
  EXPECT_EQ(stats()["total"], 1);
  EXPECT_EQ(client_->Get("/metrics")->status, 404);  // not on the public listener
  httplib::Client metrics("127.0.0.1", server_->metricsPort());
  auto res = metrics.Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_THAT(res->get_header_value("Content-Type"),
              ::testing::StartsWith("text/plain; version=0.0.4"));
  for (const char* line :
       {"tingchao_stats_requests_total{path=\"/api/iphone-stock/events\",status=\"201\"} 1\n",
        "tingchao_stats_requests_total{path=\"/api/iphone-stock/events\",status=\"429\"} 1\n",
        "tingchao_stats_requests_total{path=\"other\",status=\"404\"} 1\n",
        "tingchao_stats_reports_total{outcome=\"stored\"} 1\n",
        "tingchao_stats_rate_limited_total 1\n", "tingchao_stats_rate_limited_clients 1\n",
        "tingchao_stats_database_errors_total 0\n",
        "tingchao_stats_request_duration_seconds_count{path=\"/iphone-stock/api/stats\"} 1\n",
        "# TYPE tingchao_stats_connections_open gauge\n"}) {
    EXPECT_THAT(res->body, ::testing::HasSubstr(line));
  }
}

TEST_P(StatsServiceTest, OnlyJsonBodiesAreReports) {
  const std::string good = record(kHuanqiu, kA, "2026-09-20T15:00:00Z");
  struct Case {
    const char* type;  // nullptr: no Content-Type at all
    int status;
  };
  // Browsers send the first three to any site without asking it first.
  const Case cases[] = {
      {"text/plain", 415},
      {"application/x-www-form-urlencoded", 415},
      {"multipart/form-data; boundary=x", 415},
      {nullptr, 415},
      {"application/jsonx", 415},
      {"application/json; charset=utf-8", 201},
      {"Application/JSON", 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (c.type) headers.emplace("Content-Type", c.type);
    auto res = client_->Post("/api/iphone-stock/events", headers, good.data(), good.size(), "");
    ASSERT_TRUE(res) << (c.type ? c.type : "none");
    EXPECT_EQ(res->status, c.status) << (c.type ? c.type : "none") << ": " << res->body;
  }
  EXPECT_EQ(stats()["total"], 1);
}

TEST_P(StatsServiceTest, TrustedProxyNamesTheClient) {
  stopServer();
  trustedProxies_ = {*Cidr::parse("127.0.0.1/32")};
  startServer(2);
  auto postAs = [&](const char* forwarded, const char* when) {
    httplib::Headers headers{{"X-Forwarded-For", forwarded}};
    auto res = client_->Post("/api/iphone-stock/events", headers, record(kHuanqiu, kA, when),
                             "application/json");
    return res ? res->status : -1;
  };
  // Through the same proxy, each client has its own limit; what a client
  // wrote into the header itself does not count.
  EXPECT_EQ(postAs("198.51.100.1", "2026-09-20T15:00:00Z"), 201);
  EXPECT_EQ(postAs("203.0.113.9, 198.51.100.1", "2026-09-20T15:01:00Z"), 201);
  EXPECT_EQ(postAs("198.51.100.1", "2026-09-20T15:02:00Z"), 429);
  EXPECT_EQ(postAs("198.51.100.2", "2026-09-20T15:03:00Z"), 201);
  auto lines = logLines(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(" 198.51.100.1 \"POST\""));
  EXPECT_THAT(lines[3], ::testing::HasSubstr(" 198.51.100.2 \"POST\""));

  // A peer that is not a trusted proxy is the client, whatever it forwards.
  stopServer();
  trustedProxies_ = {*Cidr::parse("10.0.0.0/8")};
  {
    std::lock_guard lock(logMu_);
    log_.clear();
  }
  startServer(1);
  EXPECT_EQ(postAs("198.51.100.3", "2026-09-20T15:04:00Z"), 201);
  EXPECT_EQ(postAs("198.51.100.4", "2026-09-20T15:05:00Z"), 429);
  lines = logLines(2);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], ::testing::HasSubstr(" 127.0.0.1 \"POST\""));
}

TEST_P(StatsServiceTest, AccessLogLinesCannotBeForged) {
  // A decoded line feed and a terminal escape in the path, a quote in the
  // user agent.
  httplib::Headers headers{{"User-Agent", "x\" 200 0 \"y"}};
  auto res = client_->Get("/a%0A2026-09-20T15:58:00Z%201.2.3.4%20%22GET%22%1B%5B2J", headers);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  auto lines = logLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(
                            R"( "GET" "/a\n2026-09-20T15:58:00Z 1.2.3.4 \"GET\"\x1B[2J" 404 )"));
  EXPECT_THAT(lines[0], ::testing::EndsWith(R"( "x\" 200 0 \"y")"));
}

INSTANTIATE_TEST_SUITE_P(Engines, StatsServiceTest,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres), engineName);

// PostgreSQL only: connections that the server drops are replaced.
class PostgresFaultTest : public StatsServiceTest {};

TEST_P(PostgresFaultTest, LostConnectionsAreReopened) {
  ASSERT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:00:00Z")), 201);
  // The server ends every session of the service.
  ASSERT_TRUE(
      postgres().exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                      " WHERE pid <> pg_backend_pid() AND datname = 'postgres' AND backend_type = "
                      "'client backend'"));
  EXPECT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:01:00Z")), 201);
  EXPECT_EQ(stats()["total"], 2);

  // The server goes away: requests fail clearly, the service keeps running.
  ASSERT_TRUE(postgres().stop());
  EXPECT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:02:00Z")), 503);
  // An outage writes one diagnostic line a second, not one per report.
  for (int i = 0; i < 20; ++i) post(record(kHuanqiu, kA, "2026-09-20T15:02:00Z"));
  {
    std::lock_guard lock(logMu_);
    EXPECT_EQ(std::count_if(diagnostics_.begin(), diagnostics_.end(),
                            [](const std::string& l) {
                              return l.find("storing a report") != std::string::npos;
                            }),
              1);
  }
  clock_.advance(3s);  // past the few seconds an answer is kept
  EXPECT_EQ(statsStatus(""), 503);
  EXPECT_EQ(client_->Get("/healthz")->status, 503);
  ASSERT_TRUE(postgres().start());
  // Back: the failed write keeps the health check at 503 until a write
  // succeeds again.
  EXPECT_EQ(client_->Get("/healthz")->status, 503);
  EXPECT_EQ(post(record(kHuanqiu, kA, "2026-09-20T15:02:00Z")), 201);
  EXPECT_EQ(client_->Get("/healthz")->status, 200);
  EXPECT_EQ(stats()["total"], 3);
}

INSTANTIATE_TEST_SUITE_P(Engines, PostgresFaultTest, ::testing::Values(Engine::kPostgres),
                         engineName);

}  // namespace
}  // namespace tingchao::stats

namespace tingchao::stats {
namespace {

// Runs SQL on a database file directly, as an older program left it.
void execFile(const std::string& path, const std::string& text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// The SQL that makes an empty database of schema `version`.
std::string schemaOfVersion(size_t version) {
  std::string text =
      "CREATE TABLE schema_version (version BIGINT NOT NULL);"
      "INSERT INTO schema_version VALUES (" +
      std::to_string(version) + ");";
  for (size_t v = 0; v < version; ++v) {
    for (std::string_view statement : sql::migrations()[v]) text += std::string(statement) + ";";
  }
  return text;
}

// Commits only append to the log; a thread of the store copies it into the
// database file while the service runs, not first when it closes.
TEST(StatsSqlite, TheLogReachesTheDatabaseFileWhileRunning) {
  fakes::TempDir dir;
  const std::string path = dir.str() + "/stats.db";
  auto store = openStatsStore("sqlite:" + path);
  ASSERT_TRUE(store) << store.error().message();
  auto fileSize = [&] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  };
  const auto before = fileSize();
  Report r = reportOf(kHuanqiu, kA, 1789869900);
  for (int i = 0; i < 300; ++i) {
    r.sku = "M" + std::to_string(i);
    r.detectedAt = 1789869900 + i * 60;
    ASSERT_TRUE((*store)->addReport(r));
  }
  // More than a second with nothing written: the copy is due by then.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (fileSize() <= before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(fileSize(), before);
  EXPECT_EQ(reportsOn(**store, "2026-09-20"), 300);
}

// The events whose counts are not in the rollups yet.
constexpr const char* kPendingEvents =
    "SELECT COUNT(*) FROM events WHERE id > (SELECT through FROM folded_events)";

// The store's database file read beside the store, as another program would.
class FileReader {
 public:
  explicit FileReader(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  }
  ~FileReader() { sqlite3_close(db_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The first column of the first row of `sql`; -1 when there is none.
  int64_t scalar(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return value;
  }

  // Waits (10 s at most) until the store's writer has folded every pending count.
  void waitUntilFolded() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (scalar(kPendingEvents) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

// Waits until the writer of the store on `path` has folded every pending
// count, then expects each rollup to count `reports`.
void expectFoldedReports(const std::string& path, int64_t reports) {
  FileReader db(path);
  db.waitUntilFolded();
  EXPECT_EQ(db.scalar(kPendingEvents), 0);
  for (const char* sum : {"SELECT SUM(n) FROM day_counts", "SELECT SUM(n) FROM hour_groups",
                          "SELECT SUM(n) FROM hour_counts", "SELECT SUM(n) FROM hour_products"}) {
    EXPECT_EQ(db.scalar(sum), reports) << sum;
  }
}

// New reports' counts are folded into the rollups by the store's own
// writer soon after they come, with no read or close to ask for it.
TEST(StatsSqlite, PendingCountsAreFoldedSoonAfterTheyCome) {
  fakes::TempDir dir;
  const std::string path = dir.str() + "/stats.db";
  StoreWaits waits;
  waits.fold = 20ms;
  auto store = openStatsStore("sqlite:" + path, 2, waits);
  ASSERT_TRUE(store) << store.error().message();
  Report r = reportOf(kHuanqiu, kA, 1789869900);
  for (int i = 0; i < 3; ++i) {
    r.sku = "M" + std::to_string(i);
    r.detectedAt = 1789869900;
    ASSERT_TRUE((*store)->addReport(r));
  }
  expectFoldedReports(path, 3);
}

// A pending event deleted before its fold (by retention here) must not
// reach the rollups with the fold. Whether the fold comes before the
// deletion or after it, the old day is gone and the new one counts its one
// report.
TEST(StatsSqlite, AFoldCountsOnlyWhatIsStillPending) {
  fakes::TempDir dir;
  const std::string path = dir.str() + "/stats.db";
  StoreWaits waits;
  waits.fold = 300ms;
  auto store = openStatsStore("sqlite:" + path, 2, waits);
  ASSERT_TRUE(store) << store.error().message();
  const int64_t oldDay = 1789869900, newDay = oldDay + 3 * 86400;
  ASSERT_TRUE((*store)->addReport(reportOf(kHuanqiu, kA, oldDay)));
  ASSERT_TRUE((*store)->addReport(reportOf(kHuanqiu, kA, newDay)));
  auto deleted = (*store)->deleteBefore(newDay - 86400);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(*deleted, 1);
  expectFoldedReports(path, 1);
}

// Reports that never pause (four senders at once, each sending its next as
// soon as the last is stored) keep the log from ever being copied to its
// end between two commits; the log must still start afresh now and then
// rather than grow with every report.
TEST(StatsSqlite, TheLogStaysSmallUnderReportsThatNeverPause) {
  fakes::TempDir dir;
  const std::string path = dir.str() + "/stats.db";
  auto store = openStatsStore("sqlite:" + path);
  ASSERT_TRUE(store) << store.error().message();
  std::atomic<int64_t> largest{0}, failed{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      Report r;
      r.area = "cn";
      r.model = "iPhone 18 Pro";
      r.capacity = "256GB";
      r.color = "深蓝色";
      for (int i = t; i < 12000; i += 4) {
        r.city = r.province = "城市" + std::to_string(i % 40);
        r.storeNumber = "R" + std::to_string(100 + i % 150);
        r.storeName = r.city + "-门店";
        r.sku = "M" + std::to_string(i % 24);
        r.detectedAt = 1789869900 + i / 600 * 60;  // 600 stores and SKUs a minute
        if (!(*store)->addReport(r)) ++failed;
        if (i % 400 == t) {
          struct stat st {};
          if (::stat((path + "-wal").c_str(), &st) == 0) {
            int64_t seen = largest.load();
            while (st.st_size > seen && !largest.compare_exchange_weak(seen, st.st_size)) {
            }
          }
        }
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(failed.load(), 0);
  // Without a restart the log holds every page written, some 260 MB here; a
  // restart every 4,000 pages (16 MB) keeps it under 32 MB on a quiet
  // machine, and well under half of the 260 on a crowded one.
  EXPECT_LT(largest.load(), int64_t{120} << 20);
  EXPECT_EQ(reportsOn(**store, "2026-09-20"), 12000);
}

TEST(StatsSchema, VersionOneDatabaseIsMigratedWithItsData) {
  fakes::TempDir dir;
  const std::string path = dir.str() + "/old.db";
  std::string v1 = schemaOfVersion(1);
  // One report of 2026-09-20 10:05 in Beijing, as version 1 kept it.
  v1 +=
      "INSERT INTO events VALUES (29831165, 'cn', 'R320', 'MYE73CH/A', 1789869900, '北京',"
      " '北京', '北京-三里屯', 'iPhone 16', '128GB', '黑色');"
      "INSERT INTO hour_counts VALUES (1789869600, 'cn', '北京', 'iPhone 16', '黑色', '128GB', 1);"
      "INSERT INTO day_counts VALUES (20716, 'cn', '北京', 'R320', '北京-三里屯', 'iPhone 16',"
      " '黑色', '128GB', 1, 1789869900);";
  execFile(path, v1);

  auto store = openStatsStore("sqlite:" + path);
  ASSERT_TRUE(store) << store.error().message();
  StatsSelection day;
  day.day = *parseBeijingDate("2026-09-20");
  auto rows = (*store)->query(day);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->hours.size(), 1u);  // read from the new per-product rollup
  EXPECT_EQ(rows->hours[0].count, 1);
  EXPECT_EQ(rows->hours[0].model, "iPhone 16");
  ASSERT_EQ(rows->stores.size(), 1u);

  // The last hour still counts the old event, which has no group number,
  // together with a new one that has.
  Report fresh;
  fresh.area = "cn";
  fresh.city = fresh.province = "北京";
  fresh.storeNumber = "R320";
  fresh.storeName = "北京-三里屯";
  fresh.model = "iPhone 16 Pro";
  fresh.capacity = "256GB";
  fresh.color = "白色";
  fresh.sku = "MYLQ3CH/A";
  fresh.detectedAt = 1789869900 + 600;
  ASSERT_TRUE((*store)->addReport(fresh));
  StatsSelection hour = day;
  hour.window = std::make_pair(int64_t{1789869900} - 1800, int64_t{1789869900} + 1800);
  auto recent = (*store)->query(hour);
  ASSERT_TRUE(recent) << recent.error().message();
  ASSERT_EQ(recent->stores.size(), 2u);
  EXPECT_EQ(recent->stores[0].count + recent->stores[1].count, 2);
  hour.filter.model = "iPhone 16";
  recent = (*store)->query(hour);
  ASSERT_TRUE(recent) << recent.error().message();
  ASSERT_EQ(recent->stores.size(), 1u);
  EXPECT_EQ(recent->stores[0].storeName, "北京-三里屯");
  store->reset();

  // A database from a newer program is left alone.
  execFile(path, "INSERT INTO schema_version VALUES (99);");
  auto newer = openStatsStore("sqlite:" + path);
  ASSERT_FALSE(newer);
  EXPECT_NE(newer.error().message().find("newer"), std::string::npos) << newer.error().message();
}

TEST(StatsSchema, VersionThreeEventsMoveIntoTheHourRollups) {
  fakes::TempDir dir;
  const std::string path = dir.str() + "/v3.db";
  std::string v3 = schemaOfVersion(3);
  // Two reports of one store and product at 10:05 and 10:40 in Beijing, as
  // version 3 kept them, with their group number.
  v3 +=
      "INSERT INTO events VALUES (29831165, 'cn', 'R320', 'MYE73CH/A', 1789869900, '北京',"
      " '北京', '北京-三里屯', 'iPhone 16', '128GB', '黑色', 42);"
      "INSERT INTO events VALUES (29831200, 'cn', 'R320', 'MYE73CH/A', 1789872000, '北京',"
      " '北京', '北京-三里屯', 'iPhone 16', '128GB', '黑色', 42);"
      "INSERT INTO hour_counts VALUES (1789869600, 'cn', '北京', 'iPhone 16', '黑色', '128GB', 2);"
      "INSERT INTO hour_products VALUES (1789869600, 'iPhone 16', '黑色', '128GB', 2);"
      "INSERT INTO day_counts VALUES (20716, 'cn', '北京', 'R320', '北京-三里屯', 'iPhone 16',"
      " '黑色', '128GB', 2, 1789872000, 42);";
  execFile(path, v3);

  auto store = openStatsStore("sqlite:" + path);
  ASSERT_TRUE(store) << store.error().message();
  StatsSelection sel;
  sel.day = *parseBeijingDate("2026-09-20");
  auto day = (*store)->query(sel);
  ASSERT_TRUE(day) << day.error().message();
  ASSERT_EQ(day->stores.size(), 1u);
  EXPECT_EQ(day->stores[0].count, 2);
  ASSERT_EQ(day->hours.size(), 1u);
  // The whole hour of both reports, read from the rollup made of them.
  sel.window = std::make_pair(int64_t{1789869600}, int64_t{1789869600} + 3600);
  auto hour = (*store)->query(sel);
  ASSERT_TRUE(hour) << hour.error().message();
  ASSERT_EQ(hour->stores.size(), 1u);
  EXPECT_EQ(hour->stores[0].storeName, "北京-三里屯");
  EXPECT_EQ(hour->stores[0].count, 2);
  EXPECT_EQ(hour->stores[0].lastAt, 1789872000);
}

// Version 6 kept pending counts in a table of their own: what a killed
// process left there is counted once, the events keep their keys, and the
// reports after the migration count as any other.
TEST(StatsSchema, VersionSixPendingCountsAreFoldedOnceByTheMigration) {
  fakes::TempDir dir;
  const std::string path = dir.str() + "/v6.db";
  std::string v6 = schemaOfVersion(6);
  // Reports at 10:05 and 10:40 in Beijing, folded; one at 10:50, pending.
  for (const char* at : {"1789869900", "1789872000", "1789872600"}) {
    v6 += std::string("INSERT INTO events VALUES (") + at + " / 60, 'cn', 'R320', 'MYE73CH/A', " +
          at + ", '北京', '北京', '北京-三里屯', 'iPhone 16', '128GB', '黑色', 42);";
  }
  v6 +=
      "INSERT INTO hour_counts VALUES (1789869600, 'cn', '北京', 'iPhone 16', '黑色', '128GB', 2);"
      "INSERT INTO hour_products VALUES (1789869600, 'iPhone 16', '黑色', '128GB', 2);"
      "INSERT INTO hour_groups VALUES (1789869600, 42, 2, 1789872000, (1 << 5) | (1 << 40));"
      "INSERT INTO day_counts VALUES (20716, 'cn', '北京', 'R320', '北京-三里屯', 'iPhone 16',"
      " '黑色', '128GB', 2, 1789872000, 42);"
      "INSERT INTO pending_counts VALUES (1789872600, 'cn', '北京', 'R320', '北京-三里屯',"
      " 'iPhone 16', '黑色', '128GB', 42);";
  execFile(path, v6);

  StoreWaits waits;
  waits.fold = 20ms;
  auto store = openStatsStore("sqlite:" + path, 2, waits);
  ASSERT_TRUE(store) << store.error().message();
  expectFoldedReports(path, 3);
  EXPECT_EQ(FileReader(path).scalar("SELECT COUNT(*) FROM sqlite_master"
                                    " WHERE name = 'pending_counts'"),
            0);
  // The first report again adds nothing; a new one counts.
  auto repeated = (*store)->addReport(reportOf(kSanlitun, kB, 1789869900 + 30));
  ASSERT_TRUE(repeated) << repeated.error().message();
  EXPECT_FALSE(*repeated);
  auto fresh = (*store)->addReport(reportOf(kHuanqiu, kA, 1789872900));
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_TRUE(*fresh);
  expectFoldedReports(path, 4);
  EXPECT_EQ(reportsOn(**store, "2026-09-20"), 4);
}

}  // namespace
}  // namespace tingchao::stats
