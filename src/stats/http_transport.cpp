#include "stats/http_transport.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <string>

#include "base/sync.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "net/http_server.h"

namespace tingchao::stats {
namespace {

// On the way out: how long requests on workers may still take, and how long
// the 503s of those that did not finish may take to go out.
constexpr std::chrono::milliseconds kDrainFor{1000};
constexpr std::chrono::milliseconds kFlushFor{300};

HttpRequest requestOf(const HttpHead& head, std::string body = {}) {
  HttpRequest r;
  r.method = head.method;
  r.path = head.path;
  r.query = head.query;
  r.headers = head.headers;
  r.body = std::move(body);
  r.peer = head.clientAddress;
  r.started = head.started;
  return r;
}

HttpAnswer answerOf(HttpResponse response) {
  HttpAnswer a;
  a.status = response.status;
  a.contentType = std::move(response.contentType);
  a.body = std::move(response.body);
  a.headers = std::move(response.headers);
  a.close = response.close;
  return a;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

std::string HttpRequest::param(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return {};
}

struct HttpTransport::Impl {
  HttpLimits limits;
  Callbacks callbacks;
  std::unique_ptr<HttpServer> server;
  std::string host;  // as bound
  // Declared after the server, so destroyed before it: a handler still
  // running when the server stopped finishes (its answer dropped) while the
  // server it reports to is still there.
  WorkerPool workers;

  Mutex mu;
  std::condition_variable_any cv;
  bool stopRequested GUARDED_BY(mu) = false;
  // Replies that `start` took and has not yet called or dropped: each
  // refers to the server.
  size_t outstanding GUARDED_BY(mu) = 0;

  Impl(HttpLimits l, Callbacks c)
      : limits(std::move(l)),
        callbacks(std::move(c)),
        workers(static_cast<size_t>(std::max(1, limits.workers)),
                static_cast<size_t>(std::max(1, limits.workers))) {}

  ~Impl() NO_THREAD_SAFETY_ANALYSIS {
    workers.stop();
    std::unique_lock<Mutex> lock(mu);
    cv.wait(lock, [&]() NO_THREAD_SAFETY_ANALYSIS { return outstanding == 0; });
  }

  // The answers this server gives on its own, from the status.
  HttpAnswer refusal(int status) const {
    std::string reason;
    switch (status) {
      case 413:
        reason = "body larger than " + std::to_string(limits.maxBody) + " bytes";
        break;
      case 431:
        reason = "too many header lines";
        break;
      case 503:
        reason = "server busy";
        break;
      case 500:
        reason = "internal error";
        break;
      default:
        reason = "bad request";
    }
    HttpResponse r;
    if (callbacks.answer) {
      r = callbacks.answer(status, reason);
    } else {
      r.status = status;
      r.body = reason + "\n";
    }
    if (status == 503) r.headers.emplace_back("Retry-After", "1");
    return answerOf(std::move(r));
  }

  HttpServerOptions serverOptions(const std::string& host, int port) const {
    HttpServerOptions o;
    o.host = host;
    o.port = port;
    o.maxConnections = limits.maxConnections;
    o.closeOverCap = true;
    o.maxConnectionsPerAddress = limits.maxPerAddress;
    o.maxHeaderBytes = limits.maxHeaderBytes;
    o.maxHeaderCount = limits.maxHeaderCount;
    // The request line and the headers fill the connection's whole buffer.
    o.connectionMemory = std::max<size_t>(limits.maxHeaderBytes, 4096);
    o.maxBodyBytes = limits.maxBody;
    o.bodyRules = BodyRules::kCounted;
    o.closeAfterRefusal = false;
    o.headerDeadline = limits.headerDeadline;
    o.bodyDeadline = limits.bodyDeadline;
    o.writeDeadline = limits.writeDeadline;
    // The library's own time-out is a backstop for the deadlines above.
    const auto slowest =
        std::max({limits.headerDeadline, limits.bodyDeadline, limits.writeDeadline});
    o.sendTimeout =
        std::chrono::duration_cast<std::chrono::seconds>(slowest) + std::chrono::seconds(5);
    o.maxQueued = std::max<size_t>(limits.maxQueued, 1);
    o.queueDeadline = limits.queueDeadline;
    o.drainFor = kDrainFor;
    o.answerGrace = kFlushFor;
    o.threads = std::max(1, limits.eventThreads);
    return o;
  }

  HttpHooks hooks() {
    HttpHooks h;
    h.screen = [this](const HttpHead& head) -> std::optional<HttpAnswer> {
      if (!callbacks.early) return std::nullopt;
      std::optional<HttpResponse> early = callbacks.early(requestOf(head));
      if (!early) return std::nullopt;
      return answerOf(std::move(*early));
    };
    if (callbacks.start) {
      h.start = [this](const IncomingRequest& request, HttpHooks::Reply& reply) {
        {
          MutexLock lock(mu);
          ++outstanding;
        }
        // Counted out once the last copy of the reply is gone.
        std::shared_ptr<void> counted(nullptr, [this](void*) {
          MutexLock lock(mu);
          if (--outstanding == 0) cv.notify_all();
        });
        Reply answer = [reply, counted](HttpResponse response) {
          reply(answerOf(std::move(response)));
        };
        return callbacks.start(requestOf(request.head, request.body), answer);
      };
    }
    h.handle = [this](const IncomingRequest& request) {
      return answerOf(callbacks.handle(requestOf(request.head, request.body)));
    };
    h.refusal = [this](int status) { return refusal(status); };
    h.dispatch = [this](std::function<void()> task) { return workers.submit(std::move(task)); };
    if (callbacks.uncapped) h.uncapped = callbacks.uncapped;
    if (callbacks.refused) h.refused = callbacks.refused;
    if (callbacks.log) {
      h.answered = [this](const HttpHead& head, int status, size_t bytes,
                          std::chrono::nanoseconds took) {
        callbacks.log(requestOf(head), status, bytes, took);
      };
    }
    return h;
  }
};

HttpTransport::HttpTransport(HttpLimits limits, Callbacks callbacks)
    : impl_(std::make_unique<Impl>(std::move(limits), std::move(callbacks))) {}

HttpTransport::~HttpTransport() = default;

Status HttpTransport::bind(const std::string& host, int port) {
  auto server = std::make_unique<HttpServer>(impl_->serverOptions(host, port), impl_->hooks());
  if (Status s = server->bind(); !s) return s;
  impl_->server = std::move(server);
  impl_->host = host;
  return {};
}

int HttpTransport::port() const { return impl_->server ? impl_->server->port() : 0; }

size_t HttpTransport::openConnections() const {
  return impl_->server ? impl_->server->openConnections() : 0;
}

void HttpTransport::stop() {
  MutexLock lock(impl_->mu);
  impl_->stopRequested = true;
  impl_->cv.notify_all();
}

Status HttpTransport::run() {
  Impl& m = *impl_;
  if (!m.server) return Error("run before bind");
  {
    MutexLock lock(m.mu);
    if (!m.stopRequested) {
      if (Status s = m.server->start(); !s) {
        return Error(format("cannot serve on %s:%d", m.host, m.server->port()));
      }
      // (The wait lets go of the lock and takes it again; the analysis does
      // not see it.)
      m.cv.wait(m.mu, [&]() NO_THREAD_SAFETY_ANALYSIS { return m.stopRequested; });
    }
  }
  // No new connections, a second for the requests on workers, 503 for the
  // rest, then every connection closed. A worker still inside a handler is
  // joined by the destructor, once its call (bounded by the database's own
  // time-outs) returns.
  m.server->stop();
  return {};
}

}  // namespace tingchao::stats
