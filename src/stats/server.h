// The HTTP face of the statistics service (on HttpTransport):
//
//   POST /api/iphone-stock/events   one observation record (JSON, at most
//        4 KiB, Content-Type application/json): 201 stored, 200 already
//        known (same minute, area, store and SKU), 400 bad record with
//        {"error": reason}, 413 body too large, 415 not JSON, 429 over the
//        client's rate (Retry-After), 503 storage down or the server busy
//   GET  /iphone-stock/api/stats?date=&area=&model=&capacity=&color=&city=&recent=
//        200 the statistics document, 400 bad filter, 503 storage down
//   GET  /metrics (on --metrics-listen only) the counters of metrics.h
//   GET  /healthz                   200 "ok", or 503 while the database
//        does not answer or recent writes fail; answered on the event
//        thread from what the service last saw, so a busy or stuck
//        database never delays it
//
// The client of a request is its connecting address, or for a trusted
// reverse proxy the address it forwarded (client_address.h); the rate limit
// and the access log go by it. One access-log line per answer
// (access_log.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "stats/client_address.h"
#include "stats/http_transport.h"

namespace tingchao::stats {

class StatsStore;

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8787;  // 0: any free port
  // Caps on connections, headers and bodies, deadlines, workers. The body
  // cap is the report's (kMaxReportBody).
  HttpLimits limits;
  // Reports per minute per client (the burst is as large); 0: none.
  int reportsPerMinute = 60;
  // Peers whose X-Forwarded-For names the client; they are also not held
  // to the connections-per-address cap.
  std::vector<Cidr> trustedProxies;
  Clock* clock = &Clock::system();
  // Paces the database probe behind /healthz (every 5 s); `clock` when
  // null.
  Clock* healthClock = nullptr;
  // Receives the access-log lines (without newline); standard error when
  // empty.
  std::function<void(std::string_view)> accessLog;
  // Where GET /metrics (Prometheus text) is served, on a listener of its
  // own; off when metricsPort is negative. Port 0: any free one.
  std::string metricsHost = "127.0.0.1";
  int metricsPort = -1;
  // Receives the diagnostic lines (storage failures, at most one a second
  // of each kind); diag() when empty.
  std::function<void(std::string_view)> diagnostics;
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
  // The metrics listener's port once bound; 0 when it is off.
  int metricsPort() const;
  // "http://ADDR:PORT/"
  std::string url() const;
  // Serves on the calling thread until stop(); returns within about 1.5 s
  // of it whatever the clients do (HttpTransport::run).
  Status serve();
  // Thread-safe and idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tingchao::stats
