// An HTTP/1.1 server for clients nobody vouches for, on the event-driven
// server of net/http_server.h: a few event threads read and write every
// connection, so an idle or slow client costs a socket and a few KiB, never
// a thread.
//
// What a client can hold is capped: connections in all and per client
// address, the bytes and the number of header lines, the body (refused as
// soon as its declared or counted size passes the cap), and the time to send
// the headers and the body. A connection past its deadline is shut down.
//
// A request is handed over in two steps:
//   early   on the event thread once its headers are complete, before any
//           of its body is read; it must not block. A response it returns
//           ends the request (the body is never read).
//   start   on the event thread once the whole body is in, if set: it may
//           take the request and answer it later from any thread.
//   handle  otherwise, on a worker thread. The connection is set aside
//           meanwhile; the event thread goes on serving others.
// The worker queue is bounded: a request that finds it full, or that waited
// past the queue deadline, is answered 503 without running.
//
// The server underneath stays inside http_transport.cpp; callers see plain
// records.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tingchao::stats {

struct HttpRequest {
  std::string method;
  std::string path;                                          // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
  std::string peer;  // the connecting address, e.g. "127.0.0.1" or "::1"
  std::chrono::steady_clock::time_point started;  // headers complete

  // The first header named `name` (any letter case), empty when absent.
  std::string header(std::string_view name) const;
  // The first query parameter named `name`, empty when absent.
  std::string param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Close the connection after this answer.
  bool close = false;
};

struct HttpLimits {
  unsigned maxConnections = 2048;
  // Per connecting address; addresses for which `uncapped` says true (a
  // trusted reverse proxy) are not counted.
  unsigned maxPerAddress = 64;
  // The request line and the headers together: the connection's whole
  // buffer, so more lines or longer ones are answered 431 by the library.
  size_t maxHeaderBytes = 16 * 1024;
  unsigned maxHeaderCount = 64;
  size_t maxBody = 4096;
  // From the connection's start, or the end of its previous answer, to the
  // end of the next request's headers (so also how long an idle keep-alive
  // connection stays).
  std::chrono::milliseconds headerDeadline{10000};
  // From the end of the headers to the end of the body.
  std::chrono::milliseconds bodyDeadline{10000};
  // From the answer being ready to its last byte sent.
  std::chrono::milliseconds writeDeadline{30000};
  // Threads of the event loop, each with its own share of the
  // connections: they read requests, decode reports and send answers.
  int eventThreads = 4;
  // Threads that answer statistics queries (reports are queued for the
  // store's own writer and answered by it).
  int workers = 8;
  size_t maxQueued = 512;
  std::chrono::milliseconds queueDeadline{5000};
};

class HttpTransport {
 public:
  using Early = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // After each answer queued by this server (not the library's own refusals
  // of broken requests): the request (without its body), the answer's
  // status and body bytes, and the time from the end of its headers. Runs on
  // the event thread; must not block.
  using Logger =
      std::function<void(const HttpRequest&, int status, size_t bytes, std::chrono::nanoseconds)>;
  // Refusals that never reach `early`, by reason: "connections",
  // "connections_per_address", "header_deadline", "body_deadline",
  // "write_deadline", "headers", "body_size", "queue_full", "queue_wait".
  using Refusal = std::function<void(std::string_view reason)>;

  // Builds the answers this server gives on its own (413, 431, 503 when
  // busy) from the status and a short English reason.
  using Refuse = std::function<HttpResponse(int status, std::string_view reason)>;

  // Answers one request, once, from any thread (see Callbacks::start).
  using Reply = std::function<void(HttpResponse)>;
  // On the event thread, with the whole request, before `handle`: true
  // takes the request, to be answered through `reply` (at once, or later
  // from any thread; dropped unanswered, it is answered 503); false, with
  // `reply` untouched, leaves it to `handle` on a worker. Must not wait.
  using Starter = std::function<bool(const HttpRequest&, Reply&)>;

  struct Callbacks {
    Early early;
    Starter start;  // may be empty
    Handler handle;
    Logger log;
    Refusal refused;
    Refuse answer;
    std::function<bool(const sockaddr*)> uncapped;
  };

  HttpTransport(HttpLimits limits, Callbacks callbacks);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Binds `host` (an IPv4 or IPv6 literal) and `port` (0: any free one).
  Status bind(const std::string& host, int port);
  int port() const;
  // Runs the event loop on the calling thread until stop(). On the way out
  // it stops accepting, lets requests on workers finish for up to a second
  // (answering 503 to those that do not), and closes every connection:
  // returns within about 1.5 s whatever the clients do. Workers still
  // inside `handle` are joined by the destructor, which also waits for
  // every reply that `start` took to be called or dropped.
  Status run();
  // Thread-safe and idempotent; also before run().
  void stop();
  // Connections open now (any thread).
  size_t openConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tingchao::stats
