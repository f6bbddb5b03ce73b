// The HTTP face of the statistics service (cpp-httplib):
//
//   POST /api/iphone-stock/events   one observation record (JSON, at most
//        4 KiB): 201 stored, 200 already known (same minute, area, store and
//        SKU), 400 bad record with {"error": reason}, 413 body too large,
//        429 over the client address's rate (Retry-After), 503 storage down
//   GET  /iphone-stock/api/stats?date=&area=&model=&capacity=&color=&city=&recent=
//        200 the statistics document, 400 bad filter, 503 storage down
//   GET  /healthz                   200 "ok" when the database answers, else 503
//
// One access-log line per request. Requests run on a pool of worker threads;
// a client that stalls while sending is cut off after the read time-out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tingchao::stats {

class StatsStore;

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8787;  // 0: any free port
  int workers = 8;
  // Reports per minute per client address (the burst is as large); 0: none.
  int reportsPerMinute = 60;
  std::chrono::milliseconds readTimeout{10000};
  Clock* clock = &Clock::system();
  // Receives the access-log lines (without newline); standard error when
  // empty.
  std::function<void(std::string_view)> accessLog;
};

// Reads "ADDR:PORT" or "[IPv6]:PORT" into `host` and `port`.
Status parseListen(std::string_view text, std::string& host, int& port);

class StatsServer {
 public:
  // `store` must outlive the server.
  StatsServer(StatsStore& store, ServerOptions options);
  ~StatsServer();
  StatsServer(const StatsServer&) = delete;
  StatsServer& operator=(const StatsServer&) = delete;

  // Binds the listening socket; then port() and url() are known.
  Status bind();
  int port() const;
  // "http://ADDR:PORT/"
  std::string url() const;
  // Serves on the calling thread until stop(); returns once the requests in
  // flight have been answered.
  Status serve();
  // Thread-safe and idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tingchao::stats
