/*
 * Answers the HTTP requests of the statistics service by wiring callbacks between a transport, the
 * store and a document cache. A request first meets early(), which answers health checks and
 * refusals itself and lets only POSTs of reports and GETs of statistics through. A report goes on
 * to startReport() and is answered by reportAnswer() when the store calls back; a statistics query
 * goes to handleStats(), which asks the store through the cache. Writes and a background probe
 * leave their outcomes under healthMu, where health() reads them. bind() has to come before
 * serve(), which runs until stop().
 */
#include "stats/server.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "base/diag.h"
#include "base/host_port.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/tasks.h"
#include "base/text.h"
#include "stats/access_log.h"
#include "stats/document_cache.h"
#include "stats/metrics.h"
#include "stats/rate_limit.h"
#include "stats/record.h"
#include "stats/stats_document.h"
#include "stats/storage.h"

namespace tingchao::stats {
namespace {

constexpr const char* kEventsPath = "/api/iphone-stock/events";
constexpr const char* kStatsPath = "/iphone-stock/api/stats";
constexpr const char* kHealthPath = "/healthz";
constexpr const char* kJsonType = "application/json; charset=utf-8";

// How often the database is asked whether it answers, and how long a
// failed write keeps /healthz at 503 unless a later write succeeds.
constexpr std::chrono::seconds kProbeEvery{5};
constexpr std::chrono::seconds kWriteFailureHolds{30};
// Statistics answers are kept this long (while no report of their day
// comes), and this many of them.
constexpr std::chrono::seconds kDocumentsKept{2};
constexpr size_t kDocumentsKeptAtMost = 256;

int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

HttpResponse json(int status, std::string body) {
  HttpResponse res;
  res.status = status;
  res.contentType = kJsonType;
  res.headers.emplace_back("Cache-Control", "no-store");
  res.body = std::move(body);
  return res;
}

HttpResponse errorResponse(int status, std::string_view reason) {
  return json(status, dumpJson(Json{{"error", std::string(reason)}}));
}

// "application/json", with any parameters, in any letter case.
bool isJsonType(std::string_view type) {
  // Without a semicolon `semi` is npos and substr() keeps the whole text. "Application/JSON ;
  // charset=utf-8" is cut to "Application/JSON ", trimmed, and matches.
  size_t semi = type.find(';');
  return equalFoldASCII(trimSpace(type.substr(0, semi)), "application/json");
}

}  // namespace

Status parseListen(std::string_view text, std::string& host, int& port) {
  std::optional<HostPort> split = splitHostPort(text);
  // A port that is merely absent passes this test and gets its own message below. `host` and
  // `port` are written only after every check, so a failed call leaves the caller's values as they
  // were.
  if (!split || split->host.empty() || split->portMalformed) {
    return Error(format("listen address must be ADDR:PORT, got %s", text));
  }
  if (!split->port) return Error(format("bad port in %s", text));
  host = std::string(split->host);
  port = *split->port;
  return {};
}

// The callbacks built in the constructor capture `this`, so an Impl must stay at one address;
// StatsServer holds it by unique_ptr. Members are initialized in the order declared here, and
// later ones read `options` and `clock`, so those two have to stay ahead of them.
struct StatsServer::Impl {
  StatsStore& store;
  ServerOptions options;
  Clock& clock;
  Clock& healthClock;
  RateLimiter limiter;
  TrustedProxies proxies;
  ThrottledDiag storageDiag;
  DocumentCache documents;
  Metrics metrics;
  std::unique_ptr<HttpTransport> transport;
  std::unique_ptr<HttpTransport> metricsTransport;
  Mutex logMu;
  std::atomic<bool> stopped{false};

  // What /healthz answers from, without asking the database itself.
  Mutex healthMu;
  // Starts true, so /healthz does not report a failure before the first probe has ended or run too
  // long.
  bool probeOk GUARDED_BY(healthMu) = true;
  std::optional<TimePoint> probing GUARDED_BY(healthMu);  // a probe since then
  // The newest write's outcome; a failure counts for kWriteFailureHolds.
  bool lastWriteFailed GUARDED_BY(healthMu) = false;
  // Means something only while lastWriteFailed is true; until the first write it holds the epoch.
  TimePoint lastWriteAt GUARDED_BY(healthMu){};

  // The initializers after the first two read the member `options`, not `o`, which has been moved
  // from by then.
  Impl(StatsStore& s, ServerOptions o)
      : store(s),
        options(std::move(o)),
        clock(options.clock ? *options.clock : Clock::system()),
        healthClock(options.healthClock ? *options.healthClock : clock),
        limiter(clock, options.reportsPerMinute, options.reportsPerMinute),
        proxies(options.trustedProxies),
        storageDiag(clock, std::chrono::seconds(1),
                    [this](std::string_view line) {
                      if (options.diagnostics) {
                        options.diagnostics(line);
                      } else {
                        diag(line);
                      }
                    }),
        documents(clock, kDocumentsKept, kDocumentsKeptAtMost),
        metrics(clock) {
    HttpLimits limits = options.limits;
    // Replaces whatever body cap the caller put in options.limits.
    limits.maxBody = kMaxReportBody;
    HttpTransport::Callbacks callbacks;
    callbacks.early = [this](const HttpRequest& req) { return early(req); };
    // A report is decoded on the event thread and queued for the group
    // commit, whose own thread answers it: no worker waits for the
    // database on its behalf.
    callbacks.start = [this](const HttpRequest& req, HttpTransport::Reply& reply) {
      // early() has already answered every path but two, so what is declined here is a statistics
      // query, the one kind handleStats() expects.
      if (req.path != kEventsPath) return false;
      startReport(req, std::move(reply));
      return true;
    };
    callbacks.handle = [this](const HttpRequest& req) { return handleStats(req); };
    callbacks.log = [this](const HttpRequest& req, int status, size_t bytes,
                           std::chrono::nanoseconds took) { logAccess(req, status, bytes, took); };
    callbacks.uncapped = [this](const sockaddr* addr) { return proxies.trusted(addr); };
    callbacks.answer = [](int status, std::string_view reason) {
      return errorResponse(status, reason);
    };
    callbacks.refused = [this](std::string_view reason) { metrics.refusal(reason); };
    transport = std::make_unique<HttpTransport>(limits, std::move(callbacks));
    // With a negative port metricsTransport stays null, and the other methods test that pointer
    // rather than the option.
    if (options.metricsPort >= 0) {
      HttpLimits quiet;
      quiet.maxConnections = 16;
      quiet.maxPerAddress = 16;
      quiet.eventThreads = 1;
      quiet.workers = 1;
      // The early callback below answers every request on this listener, so no body is needed and
      // one worker is plenty.
      quiet.maxBody = 0;
      HttpTransport::Callbacks m;
      m.early = [this](const HttpRequest& req) -> std::optional<HttpResponse> {
        if (req.path != "/metrics") return errorResponse(404, "not found");
        if (req.method != "GET") return notAllowed("GET");
        HttpResponse res;
        res.contentType = "text/plain; version=0.0.4; charset=utf-8";
        // The connections counted are those of the service's own transport, not of this metrics
        // listener.
        res.body = metrics.text(transport->openConnections());
        return res;
      };
      m.handle = [](const HttpRequest&) { return errorResponse(404, "not found"); };
      metricsTransport = std::make_unique<HttpTransport>(quiet, std::move(m));
    }
  }

  std::string clientOf(const HttpRequest& req) const {
    // With no trusted proxy configured X-Forwarded-For is ignored, so a client cannot pick the
    // name it is rate-limited and logged under.
    if (proxies.empty()) return req.peer;
    std::vector<std::string> forwarded;
    for (const auto& [k, v] : req.headers) {
      if (equalFoldASCII(k, "X-Forwarded-For")) forwarded.push_back(v);
    }
    return proxies.client(req.peer, forwarded);
  }

  // On the event thread, before the body: everything that needs neither
  // the body nor the database.
  std::optional<HttpResponse> early(const HttpRequest& req) {
    if (req.path == kHealthPath) {
      if (req.method != "GET" && req.method != "HEAD") return notAllowed("GET");
      return health();
    }
    if (req.path == kEventsPath) {
      if (req.method != "POST") return notAllowed("POST");
      // Browsers send text/plain and form bodies to any site without asking
      // it first; only a JSON body is a report.
      if (!isJsonType(req.header("Content-Type"))) {
        metrics.refusal("content_type");
        return errorResponse(415, "content type must be application/json");
      }
      const std::string client = clientOf(req);
      // The method and content type are checked first, so those refusals take nothing from the
      // client's allowance. A report that later proves invalid or a duplicate has already been
      // counted. A positive result is the wait that goes into Retry-After.
      if (int64_t wait = limiter.take(client); wait > 0) {
        metrics.rateLimited(client);
        HttpResponse res = errorResponse(429, "too many reports from this address");
        res.headers.emplace_back("Retry-After", std::to_string(wait));
        return res;
      }
      return std::nullopt;
    }
    if (req.path == kStatsPath) {
      if (req.method != "GET") return notAllowed("GET");
      return std::nullopt;
    }
    return errorResponse(404, "not found");
  }

  static HttpResponse notAllowed(const char* allow) {
    HttpResponse res = errorResponse(405, "method not allowed");
    res.headers.emplace_back("Allow", allow);
    return res;
  }

  // Takes `reply` by value because the answer may be given after this call has returned: the
  // callback owns it until the store reports an outcome. A record that does not decode is answered
  // at once and never reaches the store.
  void startReport(const HttpRequest& req, HttpTransport::Reply reply) {
    auto report = decodeReport(req.body, unixSeconds(clock.now()));
    if (!report) {
      metrics.report("invalid");
      reply(errorResponse(400, report.error().message()));
      return;
    }
    // Worked out now because the next call moves the report away, and the callback still needs the
    // day to invalidate cached documents.
    const int64_t day = beijingDay(report->detectedAt);
    store.addReportAsync(std::move(*report),
                         [this, day, reply = std::move(reply)](Result<bool> added) {
                           reply(reportAnswer(added, day));
                         });
  }

  // The answer to a report of the Beijing day `day` once the store has it.
  HttpResponse reportAnswer(const Result<bool>& added, int64_t day) {
    // `added` as a bool says whether the store succeeded, `*added` whether the report was new. A
    // duplicate therefore counts as a working write for /healthz.
    noteWrite(static_cast<bool>(added));
    if (!added) {
      metrics.report("failed");
      metrics.databaseError();
      storageDiag.write("stats: storing a report: " + added.error().message());
      return errorResponse(503, "storage unavailable");
    }
    metrics.report(*added ? "stored" : "duplicate");
    // A duplicate changes no counts, so cached documents stay valid. For a new report this runs
    // before the 201 is sent.
    if (*added) documents.invalidate(day);
    return json(*added ? 201 : 200, *added ? R"({"stored":true})" : R"({"stored":false})");
  }

  HttpResponse handleStats(const HttpRequest& req) {
    auto selection = parseStatsQuery([&](std::string_view name) { return req.param(name); },
                                     unixSeconds(clock.now()));
    if (!selection) return errorResponse(400, selection.error().message());
    const StatsSelection& sel = *selection;
    // The key must differ whenever the answer could. Day 20000 with the window 100 to 200 begins
    // "20000@100-200"; without a window it is just "20000".
    std::string key = std::to_string(sel.day);
    if (sel.window) {
      key += '@' + std::to_string(sel.window->first) + '-' + std::to_string(sel.window->second);
    }
    for (const std::string* part : {&sel.filter.area, &sel.filter.model, &sel.filter.capacity,
                                    &sel.filter.color, &sel.filter.city}) {
      // The separator keeps neighbouring filters apart: without it area "AB" with no model and
      // area "A" with model "B" would share one key.
      key += '\0';
      key += *part;
    }
    auto body = documents.get(key, sel.day, [&]() -> std::optional<std::string> {
      auto rows = store.query(sel);
      if (!rows) {
        metrics.databaseError();
        storageDiag.write("stats: statistics query: " + rows.error().message());
        return std::nullopt;
      }
      return buildStatsDocument(*rows, sel.filter, unixSeconds(clock.now()));
    });
    if (!body) return errorResponse(503, "storage unavailable");
    return json(200, **body);
  }

  void noteWrite(bool ok) {
    MutexLock lock(healthMu);
    // One success clears an earlier failure at once, without waiting for kWriteFailureHolds to
    // pass.
    lastWriteFailed = !ok;
    lastWriteAt = clock.now();
  }

  HttpResponse health() {
    const TimePoint now = clock.now();
    bool ok;
    {
      MutexLock lock(healthMu);
      // probeOk keeps the previous result while a ping hangs, so a probe in flight for more than 5
      // s counts as a failure by itself. Both times come from healthClock, which may differ from
      // `clock`.
      const bool stuck = probing && healthClock.now() - *probing > kProbeEvery;
      // A failure at second 0 gives 503 through second 29; at second 30 the comparison is false
      // and the write no longer counts.
      const bool failingWrites = lastWriteFailed && now - lastWriteAt < kWriteFailureHolds;
      ok = probeOk && !stuck && !failingWrites;
    }
    HttpResponse res;
    res.headers.emplace_back("Cache-Control", "no-store");
    if (!ok) {
      res.status = 503;
      res.body = "storage unavailable\n";
      return res;
    }
    res.body = "ok\n";
    return res;
  }

  // Asks the database every few seconds whether it answers, on a task of
  // its own, so /healthz never waits for it.
  void probe(const Context& ctx) {
    do {
      {
        MutexLock lock(healthMu);
        // The lock is released before the ping; held across it, health() would wait for the
        // database.
        probing = healthClock.now();
      }
      Status s = store.ping();
      if (!s) {
        metrics.databaseError();
        storageDiag.write("stats: health check: " + s.error().message());
      }
      // The mark and the result change under one lock, so health() never sees a finished probe
      // with the old result. The lock ends with the loop body, before the sleep.
      MutexLock lock(healthMu);
      probing.reset();
      probeOk = static_cast<bool>(s);
    } while (sleepContext(ctx, healthClock, kProbeEvery));
  }

  void logAccess(const HttpRequest& req, int status, size_t bytes, std::chrono::nanoseconds took) {
    metrics.request(req.path, status, took);
    const std::string client = clientOf(req);
    const std::string agent = req.header("User-Agent");
    std::string line =
        formatAccessLine({clock.now(), client, req.method, req.path, agent, status, bytes, took});
    if (options.accessLog) {
      options.accessLog(line);
      return;
    }
    // Added before the write so that line and newline go out in one call; logMu keeps lines from
    // different threads apart. A caller's accessLog is called outside this lock.
    line += '\n';
    MutexLock lock(logMu);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

StatsServer::StatsServer(StatsStore& store, ServerOptions options)
    : impl_(std::make_unique<Impl>(store, std::move(options))) {}

// serve() uses impl_ until it returns, so it must have returned before the server is destroyed.
StatsServer::~StatsServer() { stop(); }

Status StatsServer::bind() {
  if (auto s = impl_->transport->bind(impl_->options.host, impl_->options.port); !s) return s;
  if (impl_->metricsTransport) {
    return impl_->metricsTransport->bind(impl_->options.metricsHost, impl_->options.metricsPort);
  }
  return {};
}

int StatsServer::metricsPort() const {
  return impl_->metricsTransport ? impl_->metricsTransport->port() : 0;
}

int StatsServer::port() const { return impl_->transport->port(); }

std::string StatsServer::url() const {
  const std::string& host = impl_->options.host;
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + shown + ":" + std::to_string(port()) + "/";
}

Status StatsServer::serve() {
  if (port() == 0) return Error("serve before bind");
  // A stop() that came before serve() is honoured as a normal end, not an error.
  if (impl_->stopped) return {};
  TaskGroup tasks;
  tasks.spawn([this](const Context& ctx) { impl_->probe(ctx); });
  std::thread metrics;
  if (impl_->metricsTransport)
    metrics = std::thread([this] { (void)impl_->metricsTransport->run(); });
  Status served = impl_->transport->run();
  // run() may also return because it failed, with no stop() called. The metrics listener then has
  // to be stopped here, or the join below could wait forever; leaving the thread unjoined would
  // terminate the program.
  if (impl_->metricsTransport) impl_->metricsTransport->stop();
  if (metrics.joinable()) metrics.join();
  return served;
}

void StatsServer::stop() {
  // Set before the transports are told, so a serve() that has not yet checked the flag returns
  // without starting anything.
  impl_->stopped = true;
  impl_->transport->stop();
  if (impl_->metricsTransport) impl_->metricsTransport->stop();
}

}  // namespace tingchao::stats
