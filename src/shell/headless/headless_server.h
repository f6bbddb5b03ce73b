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
// A connection is served on a thread of its own (HeadlessOptions): idle and
// slow connections hold only their own thread, a request slower than the
// request deadline is answered 408 and its connection closed, and bodies over
// 1 MiB are answered 413 without being read. Range headers are ignored: every
// answer is whole. The decisions themselves are HeadlessRoutes
// (headless_routes.h).
//
// Every request whose Host header is not "127.0.0.1:PORT" or "localhost:PORT"
// (DNS rebinding), or whose Origin header is present and not the server's own
// origin, is refused with 403. Nothing else is exposed.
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
  int workers = 8;    // threads kept ready for connections (and so for bound methods)
  // Every connection has a thread of its own, up to this many at a time, so
  // idle connections (a browser's preconnected sockets) and slow clients
  // never keep the page waiting; more connections wait for a thread.
  int maxConnections = 256;
  // A request (line, headers and body) must arrive within this time of its
  // first byte; a client that trickles it is answered 408 and cut off.
  std::chrono::milliseconds requestDeadline{10'000};
  // An idle connection is closed after this long without a request.
  std::chrono::milliseconds idleTimeout{2'000};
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tingchao
