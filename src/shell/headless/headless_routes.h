// What the headless server answers, apart from its sockets and threads: the
// checks every request must pass (Host, Origin, method), the bridge calls
// (token, method name, JSON array body) and the page's own files.
//
// Each decision is a function of the request's parts alone, so it can be
// exercised without a connection; install() puts them behind an HTTP server,
// which reads the request line, headers and body (up to kMaxRequestBody;
// larger bodies are answered 413 without being read) and writes the answer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace tingchao {

class Bridge;

// True iff `a` and `b` are equal; the time taken depends only on their
// lengths, not on where they differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

inline constexpr std::string_view kCallPathPrefix = "/api/call/";
inline constexpr const char* kTokenHeader = "X-Tingchao-Token";
// Bound methods take a few short texts; a megabyte is far beyond any of them.
inline constexpr size_t kMaxRequestBody = 1 << 20;

struct HeadlessAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

class HeadlessRoutes {
 public:
  using AssetFinder = std::function<const Asset*(std::string_view path)>;

  // `bridge` must outlive the routes and is only read (Bridge::reply).
  HeadlessRoutes(const Bridge& bridge, std::string token, AssetFinder findAsset);

  // The port the server listens on: the only one its Host and Origin
  // headers may name. Set before serving.
  void setPort(int port) { port_ = port; }
  int port() const { return port_; }

  // "127.0.0.1:PORT" or "localhost:PORT".
  bool allowedHost(std::string_view host) const;

  // Before the body is read: 403 for a foreign Host or Origin (`origin` is
  // null when the header is absent), 404 for a POST outside the calls, 405
  // for any method but GET, HEAD and POST. None: the request goes on.
  std::optional<HeadlessAnswer> screen(std::string_view method, std::string_view path,
                                       std::string_view host, const std::string* origin) const;

  // A POST after screening: 401 unless `token` is the server's, 404 for an
  // unknown method, 400 unless the body is a JSON array, else 200 with the
  // bridge's reply. Nothing is dispatched before the token has matched.
  HeadlessAnswer call(std::string_view path, std::string_view token, std::string_view body) const;

  // A GET or HEAD after screening: the page's file at exactly `path` (the
  // page itself with its proxy script for "/" and "/index.html"), else 404.
  HeadlessAnswer asset(std::string_view path) const;

  // Readies a request the HTTP reader has parsed, before routing: ranges are
  // not served, so a Range header is dropped and every answer is whole (the
  // reader would otherwise cut the body of a 200 answer short).
  static void prepare(httplib::Request& request);

  // Routes `server`'s requests through screen, call and asset, caps bodies
  // at kMaxRequestBody and answers 500 for anything thrown. The routes must
  // outlive the server, which passes each request through prepare() first.
  void install(httplib::Server& server) const;

 private:
  const Bridge& bridge_;
  const std::string token_;
  const AssetFinder findAsset_;
  std::string indexHtml_;  // index.html with the proxy script; "" when none
  int port_ = 0;
};

}  // namespace tingchao
