// Load benchmark of the statistics service on loopback: for each engine and
// each size, a day is filled with that many reports, then
//   ingest:  reports POSTed over HTTP by 4 keep-alive clients for 5 s
//   stats:   statistics queries one after another (whole day with and
//            without filters, and the last hour), latency percentiles.
// SQLite runs on a file in a temporary folder; PostgreSQL on a server this
// program starts (as the tests do). Usage:
//   stats_load [--sizes 10000,100000,1000000] [--engines sqlite,postgresql]
// Results go to standard output; the access log to standard error.
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "stats/record.h"
#include "stats/server.h"
#include "stats/stats_document.h"
#include "stats/storage.h"
#include "tests/fakes/test_env.h"
#include "tests/stats/postgres_server.h"

namespace {

using namespace tingchao;
using namespace tingchao::stats;
using Clock_ = std::chrono::steady_clock;

constexpr int kAreas = 7;
const char* const kAreaCodes[kAreas] = {"cn", "hk", "jp", "sg", "us", "uk", "au"};
constexpr int kStores = 150;  // about 20 per area
constexpr int kCities = 60;
constexpr int kProducts = 24;  // 4 models x 3 capacities x 2 colours

struct Product {
  std::string model, capacity, color, sku;
};

Product product(int p) {
  static const char* const models[] = {"iPhone 18", "iPhone 18 Pro", "iPhone 18 Pro Max",
                                       "iPhone Air 2"};
  static const char* const capacities[] = {"256GB", "512GB", "1TB"};
  static const char* const colors[] = {"深蓝色", "银色"};
  return {models[p % 4], capacities[(p / 4) % 3], colors[(p / 12) % 2],
          "M" + std::to_string(1000 + p) + "CH/A"};
}

Report makeReport(int store, int prod, int64_t at) {
  Product p = product(prod);
  Report r;
  r.area = kAreaCodes[store % kAreas];
  r.city = "城市" + std::to_string(store % kCities);
  r.province = r.city;
  r.storeNumber = "R" + std::to_string(100 + store);
  r.storeName = r.city + "-门店" + std::to_string(store);
  r.model = p.model;
  r.capacity = p.capacity;
  r.color = p.color;
  r.sku = p.sku;
  r.detectedAt = at;
  return r;
}

std::string toBody(const Report& r, const std::string& at) {
  return dumpJson(Json{{"area", r.area},
                       {"province", r.province},
                       {"city", r.city},
                       {"store_number", r.storeNumber},
                       {"store_name", r.storeName},
                       {"model", r.model},
                       {"capacity", r.capacity},
                       {"color", r.color},
                       {"sku", r.sku},
                       {"detected_at", at}});
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string utcText(int64_t t) {
  int64_t y;
  unsigned m, d;
  int64_t day = t / 86400;
  civilFromDays(day, y, m, d);
  int64_t s = t - day * 86400;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y), m, d,
                static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return buf;
}

// Fills today (Beijing) with `n` distinct reports spread over the day's
// minutes, stores and products; returns the seconds it took.
double seed(StatsStore& store, int64_t n) {
  const int64_t dayStart = beijingDayStart(beijingDay(nowSeconds()));
  const int64_t combos = int64_t{kStores} * kProducts;
  const int64_t rounds = (n + combos - 1) / combos;
  const int64_t step = std::max<int64_t>(1, 1440 / rounds);
  auto begin = Clock_::now();
  std::vector<Report> batch;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t combo = i % combos, k = i / combos;
    const int64_t minute = (k * step + combo * 7) % 1440;
    batch.push_back(makeReport(static_cast<int>(combo % kStores), static_cast<int>(combo / kStores),
                               dayStart + minute * 60 + 7));
    if (batch.size() == 10000 || i + 1 == n) {
      auto added = store.addReports(batch);
      if (!added) {
        std::fprintf(stderr, "seed: %s\n", added.error().message().c_str());
        std::exit(1);
      }
      batch.clear();
    }
  }
  return std::chrono::duration<double>(Clock_::now() - begin).count();
}

// Processor time (user and system) of this process, in milliseconds. The
// machine is shared, so wall-clock latencies grow with its load while this
// stays close to the work done.
double cpuMillis() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double loadAverage() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

struct Ingest {
  double perSecond;
  double cpuUsPerReport;  // processor time of the whole process per report
};

// Reports per second accepted over HTTP: new records of the past six days.
Ingest ingest(int port, double seconds) {
  constexpr int kClients = 4;
  std::atomic<int64_t> stored{0}, failed{0};
  const int64_t base = nowSeconds() - 6 * 86400;
  auto end = Clock_::now() + std::chrono::duration<double>(seconds);
  auto begin = Clock_::now();
  const double cpuBefore = cpuMillis();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      for (int64_t i = c; Clock_::now() < end; i += kClients) {
        // Distinct (minute, store, SKU) for every i.
        const int64_t combos = int64_t{kStores} * kProducts;
        Report r =
            makeReport(static_cast<int>(i % kStores), static_cast<int>((i / kStores) % kProducts),
                       base + (i / combos) * 60);
        auto res = client.Post("/api/iphone-stock/events", toBody(r, utcText(r.detectedAt)),
                               "application/json");
        if (res && res->status == 201) {
          ++stored;
        } else {
          ++failed;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  double elapsed = std::chrono::duration<double>(Clock_::now() - begin).count();
  if (failed > 0)
    std::fprintf(stderr, "ingest: %lld requests not stored\n",
                 static_cast<long long>(failed.load()));
  const double n = std::max<double>(1, static_cast<double>(stored.load()));
  return {n / elapsed, (cpuMillis() - cpuBefore) * 1e3 / n};
}

struct Latency {
  double p50, p99, max;
  double cpuMs;  // processor time of the whole process per query
};

Latency measure(int port, const std::vector<std::string>& queries, int rounds) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  // A running service is warm: one pass per pooled connection first, so the
  // percentiles are those of the steady state, not of the first page reads.
  for (int r = 0; r < 4; ++r) {
    for (const auto& q : queries) (void)client.Get(("/iphone-stock/api/stats?" + q).c_str());
  }
  std::vector<double> ms;
  const double cpuBefore = cpuMillis();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& q : queries) {
      auto begin = Clock_::now();
      auto res = client.Get(("/iphone-stock/api/stats?" + q).c_str());
      ms.push_back(std::chrono::duration<double, std::milli>(Clock_::now() - begin).count());
      if (!res || res->status != 200) {
        std::fprintf(stderr, "stats query failed: %s\n", q.c_str());
        std::exit(1);
      }
    }
  }
  const double cpu = (cpuMillis() - cpuBefore) / static_cast<double>(ms.size());
  std::sort(ms.begin(), ms.end());
  auto at = [&](double p) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(p * ms.size()))];
  };
  return {at(0.50), at(0.99), ms.back(), cpu};
}

// One statistics answer without filters in-process, split into the
// storage's query and the building of the document: medians in
// milliseconds. The whole day, or the last hour with `recent`.
std::pair<double, double> splitDay(StatsStore& store, bool recent = false) {
  StatsSelection sel;
  sel.day = beijingDay(nowSeconds());
  if (recent) sel.window = std::make_pair(nowSeconds() - 3600, nowSeconds() + 1);
  std::vector<double> queryMs, buildMs;
  size_t bytes = 0;
  for (int i = 0; i < 21; ++i) {
    auto begin = Clock_::now();
    auto rows = store.query(sel);
    auto mid = Clock_::now();
    if (!rows) std::exit(1);
    bytes = buildStatsDocument(*rows).size();
    auto end = Clock_::now();
    queryMs.push_back(std::chrono::duration<double, std::milli>(mid - begin).count());
    buildMs.push_back(std::chrono::duration<double, std::milli>(end - mid).count());
  }
  std::sort(queryMs.begin(), queryMs.end());
  std::sort(buildMs.begin(), buildMs.end());
  std::fprintf(stderr, "document: %zu bytes\n", bytes);
  return {queryMs[queryMs.size() / 2], buildMs[buildMs.size() / 2]};
}

void run(const std::string& engine, const std::string& connection, int64_t size) {
  auto store = openStatsStore(connection, 4);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message().c_str());
    std::exit(1);
  }
  double seeded = seed(**store, size);
  auto [queryMs, buildMs] = splitDay(**store);
  auto [recentQueryMs, recentBuildMs] = splitDay(**store, true);
  ServerOptions options;
  options.port = 0;
  options.reportsPerMinute = 0;
  StatsServer server(**store, options);
  if (!server.bind()) std::exit(1);
  std::thread serving([&] { (void)server.serve(); });

  const std::vector<std::string> day = {"", "area=cn", "model=iPhone%2018%20Pro",
                                        "city=%E5%9F%8E%E5%B8%8215",
                                        "capacity=1TB&color=%E9%93%B6%E8%89%B2"};
  Latency dayLatency = measure(server.port(), day, 40);
  Latency recentLatency = measure(server.port(), {"recent=1", "recent=1&area=cn"}, 50);
  Ingest rate = ingest(server.port(), 5.0);
  std::printf(
      "%-10s %9lld records  seed %6.1f s  ingest %6.0f reports/s (cpu %4.0f us/report)  "
      "day stats p50 %6.2f ms p99 %6.2f ms (cpu %5.2f ms)  "
      "last-hour stats p50 %6.2f ms p99 %6.2f ms (cpu %5.2f ms)  "
      "in-process: day query %5.2f ms + document %5.2f ms, last hour %5.2f + %5.2f ms  "
      "load %.1f\n",
      engine.c_str(), static_cast<long long>(size), seeded, rate.perSecond, rate.cpuUsPerReport,
      dayLatency.p50, dayLatency.p99, dayLatency.cpuMs, recentLatency.p50, recentLatency.p99,
      recentLatency.cpuMs, queryMs, buildMs, recentQueryMs, recentBuildMs, loadAverage());
  std::fflush(stdout);
  server.stop();
  serving.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes = {10000, 100000, 1000000};
  std::vector<std::string> engines = {"sqlite", "postgresql"};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    std::vector<std::string> list = splitString(argv[i + 1], ',');
    if (arg == "--sizes") {
      sizes.clear();
      for (const auto& s : list) sizes.push_back(std::stoll(s));
    } else if (arg == "--engines") {
      engines = list;
    }
  }
  for (const auto& engine : engines) {
    if (engine == "sqlite") {
      for (int64_t size : sizes) {
        fakes::TempDir dir;
        run(engine, "sqlite:" + dir.str() + "/stats.db", size);
      }
    } else {
      tingchao::testing::PostgresServer pg;
      if (!pg.problem().empty()) {
        std::printf("postgresql: skipped (%s)\n", pg.problem().c_str());
        continue;
      }
      int n = 0;
      for (int64_t size : sizes) {
        std::string schema = "bench" + std::to_string(n++);
        pg.exec("CREATE SCHEMA " + schema);
        run(engine, pg.uri(schema), size);
      }
    }
  }
  return 0;
}
