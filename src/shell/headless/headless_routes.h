// What the headless server answers, apart from its sockets and threads: the
// checks every request must pass before its body is read (Host, Origin,
// method, token, method name), the bridge calls (JSON array body) and the
// page's own files.
//
// Each decision is a function of the request's parts alone, so it can be
// exercised without a connection; the server (net/http_server.h) reads the
// request, calls screen() once the headers are in and, when nothing is
// refused, handle() with the whole request.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_server.h"
#include "shell/assets.h"

namespace tingchao {

class Bridge;

// True iff `a` and `b` are equal; the time taken depends only on their
// lengths, not on where they differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

inline constexpr std::string_view kCallPathPrefix = "/api/call/";
inline constexpr const char* kTokenHeader = "X-Tingchao-Token";
// Bound methods take a few short texts; a megabyte is far beyond any of them.
inline constexpr size_t kMaxRequestBody = 1 << 20;

using HeadlessAnswer = HttpAnswer;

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
  // for any method but GET, HEAD and POST; for a call, 401 unless `token` is
  // the server's, then 404 for an unknown method. None: the request goes on.
  std::optional<HeadlessAnswer> screen(std::string_view method, std::string_view path,
                                       std::string_view host, const std::string* origin,
                                       std::string_view token) const;
  // The same from the request's head.
  std::optional<HeadlessAnswer> screen(const HttpHead& head) const;

  // A POST after screening: 401 unless `token` is the server's, 404 for an
  // unknown method, 400 unless the body is a JSON array, else 200 with the
  // bridge's reply. Nothing is dispatched before the token has matched.
  HeadlessAnswer call(std::string_view path, std::string_view token, std::string_view body) const;

  // A GET or HEAD after screening: the page's file at exactly `path` (the
  // page itself with its proxy script for "/" and "/index.html"), else 404.
  HeadlessAnswer asset(std::string_view path) const;

  // The whole request after screening: a call for a POST, else a file.
  HeadlessAnswer handle(const IncomingRequest& request) const;

  // The answer to a refusal of the HTTP server's own (411, 413, 415, ...).
  static HeadlessAnswer refusal(int status);

 private:
  const Bridge& bridge_;
  const std::string token_;
  const AssetFinder findAsset_;
  // index.html with the proxy script of the bound names; "" when none.
  const std::string& indexHtml() const;
  mutable std::once_flag indexOnce_;
  mutable std::string indexHtml_;  // written once, under indexOnce_
  int port_ = 0;
};

}  // namespace tingchao
