// An HTTP/1.1 server for clients that cannot be trusted, over libmicrohttpd:
// one event loop holds every connection, so idle and slow clients cost a
// socket and a little memory each, never a thread. Both the headless mode's
// server and the statistics service's sit on it, each with its own options.
//
// What a request meets, in order:
//  1. The caps on connections: in all (over it a new connection waits in the
//     listening queue, or with `closeOverCap` is closed at once) and per
//     client address (closed at once; `uncapped` addresses are not counted).
//  2. The header deadline: the request line and headers must have arrived
//     within `headerDeadline` of the connection's opening (or of its previous
//     answer, on a kept-alive connection); otherwise the connection is cut
//     off. Header bytes are capped by `maxHeaderBytes` (libmicrohttpd answers
//     431 or 414 beyond it) and their number by `maxHeaderCount` (431).
//  3. The screen hook and the body rules, from the headers and before a
//     single byte of the body is read; an answer from either refuses the
//     request. With BodyRules::kDeclaredOnly, a request target that is not a
//     path ("*", "http://...") gets 400, then the screen runs, then: 400 for
//     a second Host or Content-Length header or a length that is no number;
//     415 for a Content-Encoding other than identity (bodies are never
//     decoded); 411 for a Transfer-Encoding (chunked bodies are not taken) or
//     for a POST, PUT or PATCH without Content-Length; 413 when the declared
//     length is over `maxBodyBytes`. With BodyRules::kCounted, a declared
//     length over the cap (or no number) gets 413 before the screen runs,
//     and a chunked body is taken and refused 413 as soon as its counted
//     size passes the cap.
//  4. The body, which must arrive within `bodyDeadline` of the headers' end.
//  5. The handler, with the whole request, run through `dispatch` (off the
//     server's own threads, so a handler that waits stalls no other client).
//     At most `maxQueued` dispatched requests wait for a thread, each at most
//     `queueDeadline`; past either the request is answered 503 unrun.
//  6. The answer, whose last byte must go out within `writeDeadline`.
// A refusal before the body closes the connection after its answer (a body
// that was never read can never be taken for the next request); with
// `closeAfterRefusal` every refusal does, the screen's included.
//
// Deadlines are read from `now` (the steady clock unless a test injects one)
// and enforced by a thread of the server that sleeps until the earliest one.
#pragma once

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

struct sockaddr;

namespace tingchao {

using SteadyTime = std::chrono::steady_clock::time_point;

// The request line and headers, as they arrived.
struct HttpHead {
  std::string method;
  std::string path;  // percent-decoded, without the query ("%00" stays as it is)
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  // The query's parameters, decoded, in order.
  std::vector<std::pair<std::string, std::string>> query;
  std::string clientAddress;  // "127.0.0.1", "::1" (an IPv4-mapped one as IPv4)
  SteadyTime started;         // when the headers were complete

  // The first header of that name (ASCII case-insensitive); null when absent.
  const std::string* header(std::string_view name) const;
  size_t headerCount(std::string_view name) const;
};

struct IncomingRequest {
  HttpHead head;
  std::string body;
};

struct HttpAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  // When set, sent instead of `body` without a copy: the bytes must outlive
  // the server (embedded files).
  std::string_view staticBody;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  bool close = false;  // close the connection after this answer

  // The bytes sent: `staticBody` when set, else `body`.
  std::string_view bytes() const { return staticBody.data() != nullptr ? staticBody : body; }
};

// How request bodies are taken (see the steps above).
enum class BodyRules {
  kDeclaredOnly,  // a Content-Length or no body; the screen runs before the rules
  kCounted,       // also chunked, counted against the cap; the cap before the screen
};

struct HttpServerOptions {
  std::string host = "127.0.0.1";  // an IPv4 or IPv6 literal
  int port = 0;                    // 0: any free port
  size_t maxConnections = 512;
  // Over maxConnections: false leaves new connections in the listening
  // queue until one closes; true closes them at once (refused
  // "connections").
  bool closeOverCap = false;
  size_t maxConnectionsPerAddress = 0;  // 0: no cap of its own
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxHeaderCount = 64;
  // Each connection's buffer, for the request line and headers and then the
  // body's reads and the answer's head. 0: maxHeaderBytes + 8 KiB.
  size_t connectionMemory = 0;
  size_t maxBodyBytes = 1 << 20;
  BodyRules bodyRules = BodyRules::kDeclaredOnly;
  // Every refusal closes the connection; otherwise only those that leave a
  // body unread (and the answers that ask for it).
  bool closeAfterRefusal = true;
  std::chrono::milliseconds headerDeadline{5'000};
  std::chrono::milliseconds bodyDeadline{10'000};
  // From an answer being queued to its last byte sent; 0: none.
  std::chrono::milliseconds writeDeadline{0};
  // A client that takes no bytes for this long is cut off (libmicrohttpd's
  // own time-out).
  std::chrono::seconds sendTimeout{30};
  // Dispatched requests waiting for a thread: at most this many (0: no
  // cap), each at most `queueDeadline` (0: no limit); over either, 503.
  size_t maxQueued = 0;
  std::chrono::milliseconds queueDeadline{0};
  // stop(): how long dispatched requests may still take before they are
  // answered 503 without their handler's answer (max: as long as they take),
  // and then how long the answers have to go out.
  std::chrono::milliseconds drainFor = std::chrono::milliseconds::max();
  std::chrono::milliseconds answerGrace{2'000};
  int threads = 1;  // event-loop threads
  // epoll is the quicker (a third of poll's time per answer beside 300 slow
  // clients); with it, a client's close that arrives with its last bytes is
  // only seen at the connection's deadline, where poll() sees it at once.
  bool epoll = true;
  std::function<SteadyTime()> now;  // empty: std::chrono::steady_clock::now
};

struct HttpHooks {
  // Before the body: an answer refuses the request; none lets it go on. May
  // be empty. Runs on a server thread: it must not wait.
  std::function<std::optional<HttpAnswer>(const HttpHead&)> screen;
  // The whole request. Runs through `dispatch`.
  std::function<HttpAnswer(const IncomingRequest&)> handle;
  // Answers one request, once, from any thread, at any time; dropped
  // unanswered, the request is answered 503. Copies share the one answer.
  using Reply = std::function<void(HttpAnswer)>;
  // With `dispatch` set: the whole request, before `handle`, on a server
  // thread. True takes it, to be answered through `reply` by work that
  // never waits on this thread (handed to a queue whose thread replies, for
  // example); false, with `reply` untouched, leaves it to `handle`. May be
  // empty. Every reply must be called or dropped before the server is
  // destroyed.
  std::function<bool(const IncomingRequest&, Reply&)> start;
  // The answer to a refusal of the server's own (400, 411, 413, 415, 431,
  // 500, 503). Empty: a line of plain text.
  std::function<HttpAnswer(int status)> refusal;
  // Runs a task elsewhere; false when it cannot (the request is answered
  // 503). Empty: the handler runs on the server's thread. Every task it was
  // given must have run or been dropped before the server is destroyed.
  std::function<bool(std::function<void()>)> dispatch;
  // Addresses not held to maxConnectionsPerAddress (a trusted proxy). May
  // be empty. Runs on a server thread.
  std::function<bool(const sockaddr*)> uncapped;
  // A refusal that the screen never saw, by reason: "connections",
  // "connections_per_address", "header_deadline", "body_deadline",
  // "write_deadline", "headers", "body_size", "queue_full", "queue_wait".
  // May be empty; must not wait (it may run under the server's lock).
  std::function<void(std::string_view reason)> refused;
  // After each answer queued (not libmicrohttpd's own refusals of broken
  // requests): its request's head, status and body bytes, and the time from
  // the end of the headers. May be empty; runs on a server thread.
  std::function<void(const HttpHead&, int status, size_t bytes, std::chrono::nanoseconds)> answered;
};

class HttpServer {
 public:
  HttpServer(HttpServerOptions options, HttpHooks hooks);
  // stop().
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; connections queue in the kernel until start().
  Status bind();
  int port() const;

  // Starts serving on the server's own threads. Requires bind().
  Status start();

  // Takes no new connections and answers new requests 503, waits for the
  // handlers already dispatched (up to `drainFor`, then their requests are
  // answered 503) and up to `answerGrace` more for the answers to go out,
  // then closes every connection and joins the server's threads. Without a
  // `drainFor`, bounded by the handlers' own time. Thread-safe, idempotent;
  // not from a handler.
  void stop();

  // Cuts off every connection whose deadline has passed by `now`, at once.
  // The server's own thread does this on its own; tests with an injected
  // clock call it after moving the clock.
  void enforceDeadlines();

  // Connections open right now (for tests).
  size_t openConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tingchao
