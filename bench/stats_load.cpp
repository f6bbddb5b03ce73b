// Load benchmark of the statistics service on loopback: for each engine and
// each size, a day is filled with that many reports, then
//   ingest:  reports POSTed for 5 s over one keep-alive connection per
//            server worker, by a small client of raw sockets
//   stats:   statistics queries one after another (whole day with and
//            without filters, and the last hour), latency percentiles.
// SQLite runs on a file in a temporary folder; PostgreSQL on a server this
// program starts (as the tests do). Usage:
//   stats_load [--sizes 10000,100000,1000000] [--engines sqlite,postgresql]
//   stats_load --connections 1000,200 [--seconds 15]
//   stats_load --ingest-floors 3000 [--seconds 5] [--clients 32]
// The third form measures ingest on each engine beside a floor measured in
// the same run: the sqlite3 program inserting the same number of records one
// transaction each (WAL, synchronous NORMAL), and psql doing the same with
// fsync on. Each record of the floor makes the writes the service makes for
// a report (the event and its four rollups, on the service's schema, with
// its statements of one record); the figure of one bare table of records is
// printed beside it. Then the rate of the store called in-process by as many
// threads, and two service instances on one PostgreSQL database, with the
// deadlocks the server counted meanwhile. `--clients` sets how many clients
// post at once (32 unless given); the service admits as many connections
// from one address.
// The second form starts the service's program on SQLite and holds that
// many idle and slow-loris connections open (from 127.0.0.2 and up, within
// the cap per address, and opened again when the service cuts them) while
// /healthz is asked 50 times a second and reports are posted; then it sends
// SIGTERM and times the exit.
// Results go to standard output; the access log to standard error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "stats/record.h"
#include "stats/schema.h"
#include "stats/server.h"
#include "stats/sql_store.h"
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
constexpr int kIngestClients = 32;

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

// The service's clock in the benchmark: the wall clock moved to 23:30 today
// in Beijing. The day then holds its reports up to that moment and none
// after it, as a real day does, and the last hour starts at half past: the
// costliest place, where it takes half of one hour and half of the next.
int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

class ShiftedClock final : public Clock {
 public:
  ShiftedClock() {
    const int64_t wall = unixSeconds(Clock::system().now());
    shift_ = std::chrono::seconds(beijingDayStart(beijingDay(wall)) + 23 * 3600 + 1800 - wall);
  }
  TimePoint now() const override { return Clock::system().now() + shift_; }
  SteadyTime steadyNow() const override { return Clock::system().steadyNow(); }
  bool sleepFor(const Context& ctx, Duration d) override {
    return Clock::system().sleepFor(ctx, d);
  }

 private:
  Duration shift_{};
};

ShiftedClock& serviceClock() {
  static ShiftedClock clock;
  return clock;
}

int64_t nowSeconds() { return unixSeconds(serviceClock().now()); }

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
// minutes up to now, stores and products; returns the seconds it took.
double seed(StatsStore& store, int64_t n) {
  const int64_t dayStart = beijingDayStart(beijingDay(nowSeconds()));
  const int64_t combos = int64_t{kStores} * kProducts;
  const int64_t rounds = (n + combos - 1) / combos;
  const int64_t minutes = (nowSeconds() - dayStart) / 60;
  const int64_t step = std::max<int64_t>(1, minutes / rounds);
  auto begin = Clock_::now();
  std::vector<Report> batch;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t combo = i % combos, k = i / combos;
    const int64_t minute = (k * step + combo * 7) % minutes;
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

// Processor time of the calling thread, in milliseconds.
double threadCpuMillis() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Ingest {
  double perSecond;
  double cpuUsPerReport;        // processor time of the whole process per report
  double serverCpuUsPerReport;  // the same without the clients' threads
};

// A keep-alive HTTP/1.1 connection that sends ready-made requests and reads
// each answer's status, as a load generator does: the client's own work stays
// small beside the service's, which shares the machine with it.
class RawConnection {
 public:
  explicit RawConnection(int port) : port_(port) {}
  ~RawConnection() { close(); }

  // Sends `request` and returns the answer's status, or 0 when the
  // connection failed.
  int roundTrip(const std::string& request) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !open()) return 0;
      if (sendAll(request)) {
        if (int status = readAnswer(); status > 0) return status;
      }
      close();  // the server closed an idle or spent connection: once more
    }
    return 0;
  }

 private:
  bool open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close();
      return false;
    }
    buffer_.clear();
    return true;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool sendAll(const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads one answer (head and Content-Length body); 0 on a broken one.
  int readAnswer() {
    for (;;) {
      if (size_t head = buffer_.find("\r\n\r\n"); head != std::string::npos) {
        const size_t lengthAt = buffer_.find("Content-Length: ");
        const size_t length =
            lengthAt < head ? std::strtoul(buffer_.c_str() + lengthAt + 16, nullptr, 10) : 0;
        if (buffer_.size() >= head + 4 + length) {
          const int status = buffer_.size() > 12 ? std::atoi(buffer_.c_str() + 9) : 0;
          const bool closing = buffer_.find("Connection: close") < head;
          buffer_.erase(0, head + 4 + length);
          if (closing) close();
          return status;
        }
      }
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return 0;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  int port_;
  int fd_ = -1;
  std::string buffer_;
};

// Reports per second accepted over HTTP: new records of the past six days,
// sent over `connections` keep-alive connections at once.
Ingest ingest(int port, int connections, double seconds, int64_t offset = 0) {
  std::atomic<int64_t> stored{0}, failed{0};
  std::mutex clientCpuMu;
  double clientCpuMs = 0;
  const int64_t base = nowSeconds() - 6 * 86400;
  auto end = Clock_::now() + std::chrono::duration<double>(seconds);
  auto begin = Clock_::now();
  const double cpuBefore = cpuMillis();
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&, c] {
      const double cpuStart = threadCpuMillis();
      RawConnection conn(port);
      for (int64_t i = offset + c; Clock_::now() < end; i += connections) {
        // Distinct (minute, store, SKU) for every i.
        const int64_t combos = int64_t{kStores} * kProducts;
        Report r =
            makeReport(static_cast<int>(i % kStores), static_cast<int>((i / kStores) % kProducts),
                       base + (i / combos) * 60);
        const std::string body = toBody(r, utcText(r.detectedAt));
        const std::string request =
            "POST /api/iphone-stock/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        if (conn.roundTrip(request) == 201) {
          ++stored;
        } else {
          ++failed;
        }
      }
      std::lock_guard lock(clientCpuMu);
      clientCpuMs += threadCpuMillis() - cpuStart;
    });
  }
  for (auto& t : clients) t.join();
  double elapsed = std::chrono::duration<double>(Clock_::now() - begin).count();
  if (failed > 0)
    std::fprintf(stderr, "ingest: %lld requests not stored\n",
                 static_cast<long long>(failed.load()));
  const double n = std::max<double>(1, static_cast<double>(stored.load()));
  const double cpuMs = cpuMillis() - cpuBefore;
  return {n / elapsed, cpuMs * 1e3 / n, (cpuMs - clientCpuMs) * 1e3 / n};
}

// Reports per second stored by `threads` threads calling the store
// directly, as the service does once a request is read and decoded:
// the storage's share of the figure over HTTP.
double directIngest(StatsStore& store, int threads, double seconds, int64_t offset) {
  std::atomic<int64_t> stored{0};
  const int64_t base = nowSeconds() - 5 * 86400;
  const auto end = Clock_::now() + std::chrono::duration<double>(seconds);
  const auto begin = Clock_::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const int64_t combos = int64_t{kStores} * kProducts;
      for (int64_t i = offset + t; Clock_::now() < end; i += threads) {
        Report r =
            makeReport(static_cast<int>(i % kStores), static_cast<int>((i / kStores) % kProducts),
                       base + (i / combos) * 60);
        if (auto added = store.addReport(r); added && *added) ++stored;
      }
    });
  }
  for (auto& w : workers) w.join();
  return static_cast<double>(stored.load()) /
         std::chrono::duration<double>(Clock_::now() - begin).count();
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

// One statistics answer without filters in-process, as the service builds
// it when its cache holds none: the storage's query and the building of the
// document, medians in milliseconds, and the 99th percentile of the two
// together. The whole day, or the last hour with `recent`.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Uncached {
  double queryMs, buildMs, p99Ms;
};

Uncached splitDay(StatsStore& store, bool recent = false) {
  StatsSelection sel;
  sel.day = beijingDay(nowSeconds());
  if (recent) sel.window = std::make_pair(nowSeconds() - 3600, nowSeconds() + 1);
  std::vector<double> queryMs, buildMs, totalMs;
  size_t bytes = 0;
  for (int i = 0; i < 201; ++i) {
    auto begin = Clock_::now();
    auto rows = store.query(sel);
    auto mid = Clock_::now();
    if (!rows) std::exit(1);
    bytes = buildStatsDocument(*rows).size();
    auto end = Clock_::now();
    queryMs.push_back(std::chrono::duration<double, std::milli>(mid - begin).count());
    buildMs.push_back(std::chrono::duration<double, std::milli>(end - mid).count());
    totalMs.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
  }
  std::fprintf(stderr, "document: %zu bytes\n", bytes);
  return {percentile(queryMs, 0.5), percentile(buildMs, 0.5), percentile(totalMs, 0.99)};
}

// `settle` brings the engine to the state it has after a day of reports
// arrived one by one rather than in one load.
void run(const std::string& engine, const std::string& connection, int64_t size,
         const std::function<void()>& settle) {
  auto store = openStatsStore(connection, 4);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message().c_str());
    std::exit(1);
  }
  double seeded = seed(**store, size);
  settle();
  const Uncached day0 = splitDay(**store);
  const Uncached recent0 = splitDay(**store, true);
  ServerOptions options;
  options.port = 0;
  options.reportsPerMinute = 0;
  options.clock = &serviceClock();
  StatsServer server(**store, options);
  if (!server.bind()) std::exit(1);
  std::thread serving([&] { (void)server.serve(); });

  const std::vector<std::string> day = {"", "area=cn", "model=iPhone%2018%20Pro",
                                        "city=%E5%9F%8E%E5%B8%8215",
                                        "capacity=1TB&color=%E9%93%B6%E8%89%B2"};
  Latency dayLatency = measure(server.port(), day, 80);
  Latency recentLatency = measure(server.port(), {"recent=1", "recent=1&area=cn"}, 200);
  Ingest rate = ingest(server.port(), kIngestClients, 5.0);
  std::printf(
      "%-10s %9lld records  seed %6.1f s  ingest %6.0f reports/s (cpu %4.0f us/report, server "
      "%4.0f)  "
      "day stats p50 %6.2f ms p99 %6.2f ms (cpu %5.2f ms)  "
      "last-hour stats p50 %6.2f ms p99 %6.2f ms (cpu %5.2f ms)  "
      "uncached in-process: day query %5.2f ms + document %5.2f ms (p99 of both %5.2f ms), "
      "last hour %5.2f + %5.2f ms (p99 %5.2f ms)  load %.1f\n",
      engine.c_str(), static_cast<long long>(size), seeded, rate.perSecond, rate.cpuUsPerReport,
      rate.serverCpuUsPerReport, dayLatency.p50, dayLatency.p99, dayLatency.cpuMs,
      recentLatency.p50, recentLatency.p99, recentLatency.cpuMs, day0.queryMs, day0.buildMs,
      day0.p99Ms, recent0.queryMs, recent0.buildMs, recent0.p99Ms, loadAverage());
  std::fflush(stdout);
  server.stop();
  serving.join();
}

// A socket from `source` to the service, not blocking; -1 when it failed.
int openFrom(const std::string& source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Idle and slow-loris connections kept open: each turn (every 500 ms) a
// slow one sends one more header byte, and any that the service closed is
// opened again. Counts the connections the service cut.
class HeldConnections {
 public:
  HeldConnections(int port, int idle, int slow, unsigned perAddress) : port_(port) {
    int n = 0;
    auto next = [&] {
      return "127.0." + std::to_string(2 + n / perAddress / 250) + "." +
             std::to_string(2 + (n / perAddress) % 250);
    };
    for (int i = 0; i < idle; ++i, ++n) held_.push_back({next(), -1, false});
    for (int i = 0; i < slow; ++i, ++n) held_.push_back({next(), -1, true});
    thread_ = std::thread([this] { loop(); });
  }
  ~HeldConnections() {
    stop_ = true;
    thread_.join();
    for (auto& h : held_) {
      if (h.fd >= 0) ::close(h.fd);
    }
  }
  int64_t reopened() const { return reopened_; }
  int open() const { return open_; }

 private:
  struct Held {
    std::string source;
    int fd;
    bool slow;
  };
  void loop() {
    while (!stop_) {
      int open = 0;
      for (auto& h : held_) {
        if (h.fd >= 0) {
          char buf[256];
          ssize_t n = ::recv(h.fd, buf, sizeof buf, MSG_DONTWAIT);
          bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
          if (!gone && h.slow) {
            gone = ::send(h.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN;
          }
          if (gone) {
            ::close(h.fd);
            h.fd = -1;
            ++reopened_;
          }
        }
        if (h.fd < 0) {
          h.fd = openFrom(h.source, port_);
          if (h.fd >= 0 && h.slow) {
            // Sent once the connection is up, on the next turn's first byte.
            pending_.push_back(h.fd);
          }
        }
        if (h.fd >= 0) ++open;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int fd : pending_) {
        const char head[] = "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        (void)::send(fd, head, sizeof head - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      pending_.clear();
      open_ = open;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  }
  int port_;
  std::vector<Held> held_;
  std::vector<int> pending_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> reopened_{0};
  std::atomic<int> open_{0};
  std::thread thread_;
};

void connectionsBench(int idle, int slow, double seconds) {
  fakes::TempDir dir;
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);  // the access log
    const std::string db = "sqlite:" + dir.str() + "/stats.db";
    ::execl(TINGCHAO_STATS_BINARY, "tingchao-stats", "--db", db.c_str(), "--listen", "127.0.0.1:0",
            "--rate-limit", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  const size_t colon = line.rfind(':');
  if (line.rfind("listening ", 0) != 0 || colon == std::string::npos) {
    std::fprintf(stderr, "the service did not start: %s\n", line.c_str());
    std::exit(1);
  }
  const int port = std::atoi(line.c_str() + colon + 1);
  constexpr unsigned kPerAddress = 50;  // under the service's default cap of 64

  HeldConnections held(port, idle, slow, kPerAddress);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::atomic<int64_t> stored{0}, refused{0};
  std::atomic<bool> done{false};
  std::thread reporter([&] {
    RawConnection conn(port);
    // The service runs on the wall clock here.
    const int64_t base = unixSeconds(Clock::system().now()) - 3600;
    for (int64_t i = 0; !done; ++i) {
      Report r =
          makeReport(static_cast<int>(i % kStores), static_cast<int>((i / kStores) % kProducts),
                     base + (i / (int64_t{kStores} * kProducts)) * 60);
      const std::string body = toBody(r, utcText(r.detectedAt));
      const std::string request =
          "POST /api/iphone-stock/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Content-Type: application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      (conn.roundTrip(request) == 201 ? stored : refused)++;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<double> health;
  int64_t healthFailed = 0;
  int minOpen = idle + slow;
  const auto end = Clock_::now() + std::chrono::duration<double>(seconds);
  RawConnection probe(port);
  while (Clock_::now() < end) {
    auto t0 = Clock_::now();
    int status = probe.roundTrip("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto t1 = Clock_::now();
    if (status == 200) {
      health.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    } else {
      ++healthFailed;
    }
    minOpen = std::min(minOpen, held.open());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  reporter.join();
  const int64_t reopened = held.reopened();

  // SIGTERM with every held connection still open.
  auto t0 = Clock_::now();
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double exitMs = std::chrono::duration<double, std::milli>(Clock_::now() - t0).count();
  std::printf(
      "connections: %d idle + %d slow-loris held (at least %d open while measured, %lld cut "
      "and reopened)  /healthz %zu answers p50 %.2f ms p99 %.2f ms max %.2f ms, %lld failed  "
      "reports stored %lld (%.0f/s), refused %lld  SIGTERM to exit %.0f ms (status %d)  load "
      "%.1f\n",
      idle, slow, minOpen, static_cast<long long>(reopened), health.size(), percentile(health, 0.5),
      percentile(health, 0.99), percentile(health, 1.0), static_cast<long long>(healthFailed),
      static_cast<long long>(stored.load()), static_cast<double>(stored.load()) / seconds,
      static_cast<long long>(refused.load()), exitMs, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
      loadAverage());
  std::fflush(stdout);
}

// `sql` with each parameter $N replaced by the literal of params[N - 1].
std::string withLiterals(std::string_view sql, const std::vector<SqlParam>& params) {
  std::string out;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '$' || i + 1 == sql.size() || sql[i + 1] < '0' || sql[i + 1] > '9') {
      out += sql[i];
      continue;
    }
    size_t n = 0;
    while (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      n = n * 10 + static_cast<size_t>(sql[++i] - '0');
    }
    const SqlParam& p = params.at(n - 1);
    if (p.isInt) {
      out += std::to_string(p.i);
    } else {
      out += '\'';
      for (char c : p.s) out += c == '\'' ? std::string("''") : std::string(1, c);
      out += '\'';
    }
  }
  return out;
}

// A group's number as the service computes it (FNV-1a over the texts).
int64_t floorGroupKey(const Report& r) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::string* text :
       {&r.area, &r.city, &r.storeNumber, &r.storeName, &r.model, &r.color, &r.capacity}) {
    for (char c : *text) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
    h ^= 0xFF;
    h *= 0x100000001b3ULL;
  }
  return static_cast<int64_t>(h);
}

// The same records as SQL text, one transaction each, for the command-line
// programs of the floors. With `bare`, each record is one row of one table
// of its own; else each record makes the writes the service makes for a
// report, on the service's own schema (created before the script runs) and
// with its statements of one record: the event, its hour's and its day's
// counts per place and product, the hour's per product and per group.
std::string floorScript(int64_t n, bool sqlite, bool bare) {
  std::string sql = sqlite ? "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n" : "";
  if (bare) {
    sql +=
        "CREATE TABLE floor_events (minute BIGINT, area TEXT, store_number TEXT, sku TEXT,"
        " detected_at BIGINT, province TEXT, city TEXT, store_name TEXT, model TEXT,"
        " capacity TEXT, color TEXT, UNIQUE (minute, area, store_number, sku));\n";
  }
  const int64_t base = nowSeconds() - 6 * 86400;
  const int64_t combos = int64_t{kStores} * kProducts;
  for (int64_t i = 0; i < n; ++i) {
    Report r = makeReport(static_cast<int>(i % kStores),
                          static_cast<int>((i / kStores) % kProducts), base + (i / combos) * 60);
    if (bare) {
      sql += "BEGIN;\nINSERT INTO floor_events VALUES (" + std::to_string(r.detectedAt / 60) +
             ",'" + r.area + "','" + r.storeNumber + "','" + r.sku + "'," +
             std::to_string(r.detectedAt) + ",'" + r.province + "','" + r.city + "','" +
             r.storeName + "','" + r.model + "','" + r.capacity + "','" + r.color +
             "') ON CONFLICT DO NOTHING;\nCOMMIT;\n";
      continue;
    }
    const int64_t at = r.detectedAt, hour = at - at % 3600, key = floorGroupKey(r);
    sql += "BEGIN;\n";
    for (const std::string& statement :
         {withLiterals(sql::kInsertEvent, {at / 60, r.area, r.storeNumber, r.sku, at, r.province,
                                           r.city, r.storeName, r.model, r.capacity, r.color, key}),
          withLiterals(sql::kCountHour, {hour, r.area, r.city, r.model, r.color, r.capacity}),
          withLiterals(sql::kCountHourProduct, {hour, r.model, r.color, r.capacity}),
          withLiterals(sql::kCountHourGroup, {hour, key, at, int64_t{1} << ((at - hour) / 60)}),
          withLiterals(sql::kCountDay, {beijingDay(at), r.area, r.city, r.storeNumber, r.storeName,
                                        r.model, r.color, r.capacity, at, key})}) {
      sql += statement + ";\n";
    }
    sql += "COMMIT;\n";
  }
  return sql;
}

// Records per second of `command` reading `script` on its standard input.
double floorRate(const std::string& command, const std::string& script, int64_t n,
                 const std::string& dir) {
  const std::string path = dir + "/floor.sql";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fwrite(script.data(), 1, script.size(), f);
  std::fclose(f);
  auto t0 = Clock_::now();
  if (std::system((command + " < " + path + " > /dev/null").c_str()) != 0) {
    std::fprintf(stderr, "floor: %s failed\n", command.c_str());
  }
  return static_cast<double>(n) / std::chrono::duration<double>(Clock_::now() - t0).count();
}

int64_t pgDeadlocks(const std::string& uri) {
  PGconn* c = PQconnectdb(uri.c_str());
  PGresult* r = PQexec(c, "SELECT deadlocks FROM pg_stat_database WHERE datname = 'postgres'");
  int64_t n = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                  ? std::atoll(PQgetvalue(r, 0, 0))
                  : -1;
  PQclear(r);
  PQfinish(c);
  return n;
}

struct Instance {
  std::unique_ptr<StatsStore> store;
  std::unique_ptr<StatsServer> server;
  std::thread serving;
  Instance(const std::string& connection, int clients) {
    auto s = openStatsStore(connection, 4);
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().message().c_str());
      std::exit(1);
    }
    store = std::move(*s);
    ServerOptions options;
    options.port = 0;
    options.reportsPerMinute = 0;
    options.clock = &serviceClock();
    options.accessLog = [](std::string_view) {};
    options.limits.maxPerAddress = static_cast<unsigned>(clients);
    server = std::make_unique<StatsServer>(*store, options);
    if (!server->bind()) std::exit(1);
    serving = std::thread([this] { (void)server->serve(); });
  }
  ~Instance() {
    server->stop();
    serving.join();
  }
};

void ingestFloors(int64_t floorRecords, double seconds, int clients) {
  {
    fakes::TempDir dir;
    double rate, direct;
    {
      Instance one("sqlite:" + dir.str() + "/stats.db", clients);
      rate = ingest(one.server->port(), clients, seconds).perSecond;
      direct = directIngest(*one.store, clients, seconds, 0);
    }
    const double bare = floorRate("sqlite3 " + dir.str() + "/bare.db",
                                  floorScript(floorRecords, true, true), floorRecords, dir.str());
    // The service's schema, made by the service.
    (void)openStatsStore("sqlite:" + dir.str() + "/floor.db");
    const double floor = floorRate("sqlite3 " + dir.str() + "/floor.db",
                                   floorScript(floorRecords, true, false), floorRecords, dir.str());
    std::printf(
        "ingest sqlite: %.0f reports/s; floor (sqlite3, one transaction per record, WAL,"
        " synchronous NORMAL, the service's schema and writes) %.0f records/s: %.2f x"
        " (one bare table: %.0f records/s, %.2f x); in-process %.0f reports/s  load %.1f\n",
        rate, floor, rate / floor, bare, rate / bare, direct, loadAverage());
    std::fflush(stdout);
  }
  tingchao::testing::PostgresServer pg;
  if (!pg.problem().empty()) {
    std::printf("postgresql: skipped (%s)\n", pg.problem().c_str());
    return;
  }
  // The test server runs without fsync; here every commit reaches the disk.
  pg.exec("ALTER SYSTEM SET fsync = on");
  pg.exec("ALTER SYSTEM SET full_page_writes = on");
  pg.exec("SELECT pg_reload_conf()");
  pg.exec("CREATE SCHEMA single");
  pg.exec("CREATE SCHEMA shared");
  fakes::TempDir dir;
  double single, singleDirect;
  {
    Instance one(pg.uri("single"), clients);
    single = ingest(one.server->port(), clients, seconds).perSecond;
    singleDirect = directIngest(*one.store, clients, seconds, 0);
  }
  const int64_t deadlocksBefore = pgDeadlocks(pg.uri());
  double together = 0;
  {
    Instance a(pg.uri("shared"), clients);
    Instance b(pg.uri("shared"), clients);
    Ingest ra{}, rb{};
    std::thread ta([&] { ra = ingest(a.server->port(), clients, seconds, 0); });
    std::thread tb([&] { rb = ingest(b.server->port(), clients, seconds, 5'000'000); });
    ta.join();
    tb.join();
    together = ra.perSecond + rb.perSecond;
  }
  const int64_t deadlocks = pgDeadlocks(pg.uri()) - deadlocksBefore;
  const double bare = floorRate("psql -q -v ON_ERROR_STOP=1 '" + pg.uri() + "'",
                                floorScript(floorRecords, false, true), floorRecords, dir.str());
  pg.exec("CREATE SCHEMA floor");
  (void)openStatsStore(pg.uri("floor"));
  const double floor = floorRate("psql -q -v ON_ERROR_STOP=1 '" + pg.uri("floor") + "'",
                                 floorScript(floorRecords, false, false), floorRecords, dir.str());
  std::printf(
      "ingest postgresql (fsync on): one instance %.0f reports/s; floor (psql, one"
      " transaction per record, the service's schema and writes) %.0f records/s: %.2f x"
      " (one bare table: %.0f records/s, %.2f x); two instances on one database"
      " %.0f reports/s: %.2f x one, %lld deadlocks; in-process one instance %.0f reports/s"
      "  load %.1f\n",
      single, floor, single / floor, bare, single / bare, together, together / single,
      static_cast<long long>(deadlocks), singleDirect, loadAverage());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes = {10000, 100000, 1000000};
  std::vector<std::string> engines = {"sqlite", "postgresql"};
  std::vector<std::string> held;
  int64_t floorRecords = 0;
  int clients = kIngestClients;
  double seconds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    std::vector<std::string> list = splitString(argv[i + 1], ',');
    if (arg == "--connections") {
      held = list;
    } else if (arg == "--ingest-floors") {
      floorRecords = std::stoll(argv[i + 1]);
    } else if (arg == "--clients") {
      clients = std::stoi(argv[i + 1]);
    } else if (arg == "--seconds") {
      seconds = std::stod(argv[i + 1]);
    } else if (arg == "--sizes") {
      sizes.clear();
      for (const auto& s : list) sizes.push_back(std::stoll(s));
    } else if (arg == "--engines") {
      engines = list;
    }
  }
  if (floorRecords > 0) {
    ingestFloors(floorRecords, seconds, clients);
    return 0;
  }
  if (held.size() == 2) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    connectionsBench(std::stoi(held[0]), std::stoi(held[1]), seconds);
    return 0;
  }
  for (const auto& engine : engines) {
    if (engine == "sqlite") {
      for (int64_t size : sizes) {
        fakes::TempDir dir;
        // The seed's last commits are still being copied from the log into
        // the database file: a service that gathered the reports over a day
        // did that long ago (its log never outgrows a few thousand pages).
        // The bulk load leaves a log of gigabytes, more than the store's
        // copier moves in the seconds given; the rest is copied here.
        const std::string path = dir.str() + "/stats.db";
        run(engine, "sqlite:" + path, size, [path] {
          std::this_thread::sleep_for(std::chrono::seconds(2));
          struct stat log {};
          const double mib = ::stat((path + "-wal").c_str(), &log) == 0
                                 ? static_cast<double>(log.st_size) / 1048576
                                 : 0;
          const std::string copy = "sqlite3 -cmd '.timeout 60000' " + path +
                                   " 'PRAGMA wal_checkpoint(TRUNCATE);' > /dev/null";
          if (std::system(copy.c_str()) != 0) std::fprintf(stderr, "settle: the copy failed\n");
          std::fprintf(stderr, "settle: the log held %.0f MiB\n", mib);
        });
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
        // The server's automatic vacuum and analysis would have run on the
        // new rows over the day; run them now rather than during the queries.
        run(engine, pg.uri(schema), size, [&] { pg.exec("VACUUM ANALYZE"); });
      }
    }
  }
  return 0;
}
