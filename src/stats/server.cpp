#include "stats/server.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include <httplib.h>

#include "base/diag.h"
#include "base/json.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "stats/rate_limit.h"
#include "stats/record.h"
#include "stats/stats_document.h"
#include "stats/storage.h"

namespace tingchao::stats {
namespace {

constexpr const char* kEventsPath = "/api/iphone-stock/events";
constexpr const char* kStatsPath = "/iphone-stock/api/stats";
constexpr const char* kJsonType = "application/json; charset=utf-8";

int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

void sendJson(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(body), kJsonType);
}

void sendError(httplib::Response& res, int status, std::string_view reason) {
  sendJson(res, status, dumpJson(Json{{"error", std::string(reason)}}));
}

}  // namespace

Status parseListen(std::string_view text, std::string& host, int& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return Error(format("listen address must be ADDR:PORT, got %s", text));
  }
  std::string_view h = text.substr(0, colon);
  std::string_view p = text.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty() || p.empty() || p.size() > 5) {
    return Error(format("listen address must be ADDR:PORT, got %s", text));
  }
  int value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return Error(format("bad port in %s", text));
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return Error(format("bad port in %s", text));
  host = std::string(h);
  port = value;
  return {};
}

struct StatsServer::Impl {
  StatsStore& store;
  ServerOptions options;
  Clock& clock;
  RateLimiter limiter;
  httplib::Server server;
  int port = 0;
  std::mutex logMu;
  std::atomic<bool> stopped{false};

  Impl(StatsStore& s, ServerOptions o)
      : store(s),
        options(std::move(o)),
        clock(options.clock ? *options.clock : Clock::system()),
        limiter(clock, options.reportsPerMinute, options.reportsPerMinute) {
    int workers = options.workers > 0 ? options.workers : 1;
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    server.set_payload_max_length(kMaxReportBody);
    server.set_read_timeout(options.readTimeout);
    server.set_write_timeout(options.readTimeout);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(100);
    server.set_tcp_nodelay(true);
    // SO_REUSEADDR only: no second process may share the port.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                    std::exception_ptr) { sendError(res, 500, "internal error"); });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) {
        const char* reason = res.status == 413   ? "body larger than 4096 bytes"
                             : res.status == 404 ? "not found"
                                                 : "bad request";
        sendError(res, res.status, reason);
      }
    });
    server.set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { logAccess(req, res); });
    server.Post(kEventsPath, [this](const httplib::Request& req, httplib::Response& res) {
      handleReport(req, res);
    });
    server.Get(kStatsPath, [this](const httplib::Request& req, httplib::Response& res) {
      handleStats(req, res);
    });
    server.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
      if (auto s = store.ping(); !s) {
        diag("stats: health check: " + s.error().message());
        res.status = 503;
        res.set_content("storage unavailable\n", "text/plain; charset=utf-8");
        return;
      }
      res.set_content("ok\n", "text/plain; charset=utf-8");
    });
  }

  void handleReport(const httplib::Request& req, httplib::Response& res) {
    if (int64_t wait = limiter.take(req.remote_addr); wait > 0) {
      res.set_header("Retry-After", std::to_string(wait));
      sendError(res, 429, "too many reports from this address");
      return;
    }
    auto report = decodeReport(req.body, unixSeconds(clock.now()));
    if (!report) {
      sendError(res, 400, report.error().message());
      return;
    }
    auto added = store.addReport(*report);
    if (!added) {
      diag("stats: storing a report: " + added.error().message());
      sendError(res, 503, "storage unavailable");
      return;
    }
    sendJson(res, *added ? 201 : 200, *added ? R"({"stored":true})" : R"({"stored":false})");
  }

  void handleStats(const httplib::Request& req, httplib::Response& res) {
    auto selection = parseStatsQuery(
        [&](std::string_view name) { return req.get_param_value(std::string(name).c_str()); },
        unixSeconds(clock.now()));
    if (!selection) {
      sendError(res, 400, selection.error().message());
      return;
    }
    auto rows = store.query(*selection);
    if (!rows) {
      diag("stats: statistics query: " + rows.error().message());
      sendError(res, 503, "storage unavailable");
      return;
    }
    sendJson(res, 200, buildStatsDocument(*rows));
  }

  void logAccess(const httplib::Request& req, const httplib::Response& res) {
    std::string line = formatLocalDateTime(clock.now()) + " " + req.remote_addr + " " + req.method +
                       " " + req.path + " " + std::to_string(res.status) + " " +
                       std::to_string(res.body.size());
    if (options.accessLog) {
      options.accessLog(line);
      return;
    }
    line += '\n';
    std::lock_guard lock(logMu);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

StatsServer::StatsServer(StatsStore& store, ServerOptions options)
    : impl_(std::make_unique<Impl>(store, std::move(options))) {}

StatsServer::~StatsServer() { stop(); }

Status StatsServer::bind() {
  const auto& o = impl_->options;
  if (o.port == 0) {
    int port = impl_->server.bind_to_any_port(o.host);
    if (port <= 0) return Error(format("cannot listen on %s:0", o.host));
    impl_->port = port;
  } else {
    if (!impl_->server.bind_to_port(o.host, o.port)) {
      return Error(format("cannot listen on %s:%d", o.host, o.port));
    }
    impl_->port = o.port;
  }
  return {};
}

int StatsServer::port() const { return impl_->port; }

std::string StatsServer::url() const {
  const std::string& host = impl_->options.host;
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + shown + ":" + std::to_string(impl_->port) + "/";
}

Status StatsServer::serve() {
  if (impl_->port == 0) return Error("serve before bind");
  if (impl_->stopped) return {};
  if (!impl_->server.listen_after_bind()) return Error("the server stopped with an error");
  return {};
}

void StatsServer::stop() {
  impl_->stopped = true;
  impl_->server.stop();
}

}  // namespace tingchao::stats
