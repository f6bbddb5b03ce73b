// The headless transport: the page and the bridge served over HTTP on the
// loopback interface only.
//
//   POST /api/call/<Method>   body: JSON array of arguments
//                             header X-Tingchao-Token: <token>
//       200 {"result": <value>} or {"error": "<text>"}
//       401 token missing or wrong, 404 unknown method,
//       400 body not a JSON array
//   GET  /<asset>             the embedded page; index.html carries the
//                             script that defines the page's Desktop proxy
//
// Every request whose Host header is not "127.0.0.1:PORT" or "localhost:PORT"
// (DNS rebinding), or whose Origin header is present and not the server's own
// origin, is refused with 403. Nothing else is exposed.
//
// The server is event-driven (net/http_server.h): idle and slow connections
// hold no thread, and every check above, and the token, is made from the
// headers before any of the body is read. A body must declare its length
// (411), at most 1 MiB (413), and is never decoded (415 for a
// Content-Encoding). Bound methods run on a pool of threads of their own, so
// calls that wait on the network never keep GetState waiting. The decisions
// themselves are HeadlessRoutes (headless_routes.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/assets.h"
#include "shell/headless/headless_routes.h"

namespace tingchao {

class Bridge;

inline constexpr ErrorKind errListenAddress{"listen address"};

struct ListenAddress {
  std::string host = "127.0.0.1";  // always the loopback address
  int port = 0;                    // 0: any free port
};

// Parses the argument of --listen: "127.0.0.1:PORT" or "localhost:PORT", port
// 0 to 65535. Any other host is refused (errListenAddress): the server never
// listens beyond the loopback interface.
Result<ListenAddress> parseListenAddress(std::string_view text);

// 32 lower-case hex digits from the system's secure random source.
Result<std::string> newToken();

struct HeadlessOptions {
  ListenAddress listen;
  std::string token;  // required, non-empty
  int workers = 8;    // threads kept ready for bound methods
  // More threads start when every one is busy, up to this many: a call that
  // waits on the network never keeps a quick one queued behind it.
  int maxCalls = 64;
  // Connections open at a time; more wait in the listening queue.
  int maxConnections = 512;
  // The request line and headers must arrive within this time of the
  // connection's opening or of its previous answer (so idle connections
  // close after it too); the body within bodyDeadline of the headers.
  std::chrono::milliseconds headerDeadline{3'000};
  std::chrono::milliseconds bodyDeadline{10'000};
  // The clock the deadlines are read from; empty: the steady clock.
  std::function<SteadyTime()> now;
  // Finds the page's files; the embedded front end by default.
  std::function<const Asset*(std::string_view path)> findAsset = tingchao::findAsset;
};

class HeadlessServer {
 public:
  // `bridge` must outlive the server and is only read (Bridge::call).
  HeadlessServer(const Bridge& bridge, HeadlessOptions options);
  // Stops serving and joins every worker.
  ~HeadlessServer();
  HeadlessServer(const HeadlessServer&) = delete;
  HeadlessServer& operator=(const HeadlessServer&) = delete;

  // Binds the listening socket; after success port() and url() are known and
  // connections queue until serve() runs.
  Status bind();
  int port() const;
  // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string url() const;

  // Serves on the calling thread until stop(); returns once every request in
  // flight has finished. Fails at once when bind() has not succeeded.
  Status serve();
  // Makes serve() return. Thread-safe, idempotent; a stop() before serve()
  // makes serve() return at once.
  void stop();

  // Cuts off the connections past their deadline now (tests that move the
  // clock given in HeadlessOptions::now).
  void enforceDeadlines();
  // Connections open right now (for tests).
  size_t openConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tingchao
