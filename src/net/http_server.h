// An HTTP/1.1 server for clients that cannot be trusted, over libmicrohttpd:
// one event loop holds every connection, so idle and slow clients cost a
// socket and a little memory each, never a thread.
//
// What a request meets, in order:
//  1. The caps on connections (all, and per client address): over them a new
//     connection is closed at once.
//  2. The header deadline: the request line and headers must have arrived
//     within `headerDeadline` of the connection's opening (or of its previous
//     answer, on a kept-alive connection); otherwise the connection is cut
//     off. Header bytes are capped by `maxHeaderBytes` (libmicrohttpd answers
//     431 or 414 beyond it) and their number by `maxHeaderCount` (431); a
//     request target that is not a path ("*", "http://...") gets 400.
//  3. The screen hook, with the method, path and headers and before a single
//     byte of the body is read: an answer from it refuses the request.
//  4. The body rules, also before the body: 400 for a second Host or
//     Content-Length header; 415 for a Content-Encoding other than identity
//     (bodies are never decoded); 411 for a Transfer-Encoding (chunked bodies
//     are not taken) or for a POST, PUT or PATCH without Content-Length; 413
//     when the declared length is over `maxBodyBytes`.
//  5. The body, which must arrive within `bodyDeadline` of the headers' end.
//  6. The handler, with the whole request, run through `dispatch` (off the
//     server's own threads, so a handler that waits stalls no other client).
// Every refusal of steps 2 to 4 closes the connection after its answer: a
// body that was never read can never be taken for the next request.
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

namespace tingchao {

using SteadyTime = std::chrono::steady_clock::time_point;

// The request line and headers, as they arrived.
struct HttpHead {
  std::string method;
  std::string path;  // percent-decoded, without the query ("%00" stays as it is)
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string clientAddress;                                 // "127.0.0.1"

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

struct HttpServerOptions {
  std::string host = "127.0.0.1";  // an IPv4 address
  int port = 0;                    // 0: any free port
  size_t maxConnections = 512;
  size_t maxConnectionsPerAddress = 0;  // 0: no cap of its own
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxHeaderCount = 64;
  size_t maxBodyBytes = 1 << 20;
  std::chrono::milliseconds headerDeadline{5'000};
  std::chrono::milliseconds bodyDeadline{10'000};
  // A client that takes no answer bytes for this long is cut off.
  std::chrono::seconds sendTimeout{30};
  int threads = 1;  // event-loop threads
  // epoll is the quicker (a third of poll's time per answer beside 300 slow
  // clients); with it, a client's close that arrives with its last bytes is
  // only seen at the connection's deadline, where poll() sees it at once.
  bool epoll = true;
  std::function<SteadyTime()> now;  // empty: std::chrono::steady_clock::now
};

struct HttpHooks {
  // Before the body: an answer refuses the request (and closes the
  // connection); none lets it go on. May be empty. Runs on a server thread:
  // it must not wait.
  std::function<std::optional<HttpAnswer>(const HttpHead&)> screen;
  // The whole request. Runs through `dispatch`.
  std::function<HttpAnswer(const IncomingRequest&)> handle;
  // The answer to a refusal of the server's own (400, 411, 413, 415, 431,
  // 500, 503). Empty: a line of plain text.
  std::function<HttpAnswer(int status)> refusal;
  // Runs a task elsewhere; false when it cannot (the request is answered
  // 503). Empty: the handler runs on the server's thread.
  std::function<bool(std::function<void()>)> dispatch;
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

  // Answers new requests 503, waits for the handlers already dispatched and
  // up to 2 s more for their answers to go out, then closes every connection
  // and joins the server's threads. Bounded by the handlers' own time.
  // Thread-safe, idempotent; not from a handler.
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
