// A loopback HTTP or HTTPS server for tests that records every request and
// answers each path from a script. The statistics service and the Bark
// receiver are built on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/url.h"

namespace httplib {
class Server;
}

namespace tingchao::fakes {

// One scripted answer.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::string location;  // Location header, for redirects
  // Held back this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Runs on the server's thread before the answer goes out (for example to
  // move a test's clock while the client waits).
  std::function<void()> beforeAnswer;
  // Declares the whole body's length but sends only its first `partialBytes`
  // bytes; then the connection is closed at once, or, with `stallAfterPartial`,
  // held silent until the server stops.
  std::optional<size_t> partialBytes;
  bool stallAfterPartial = false;
};

// One request as the server received it.
struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string target;    // the request target as sent: path, "?" and query
  std::string rawQuery;  // as sent, without "?"
  QueryValues params;    // rawQuery decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name regardless of letter case; "" if none.
  std::string header(const std::string& name) const;
};

class ScriptedServer {
 public:
  // Takes a configured (HTTP or HTTPS) server, binds it to 127.0.0.1 on a
  // free port and serves on a thread of its own until destroyed.
  ScriptedServer(std::unique_ptr<httplib::Server> server, std::string scheme);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // "http://127.0.0.1:PORT" (or https).
  std::string base() const;
  int port() const { return port_; }

  // Answers for `path` (exact match), used up one per request; afterwards the
  // path's fallback answers. Paths without either answer 404.
  void script(const std::string& path, std::vector<ScriptedAnswer> answers);
  void setFallback(const std::string& path, ScriptedAnswer answer);
  // Answers for any path without a script of its own, used up one per
  // request before fallbacks apply.
  void scriptAll(std::vector<ScriptedAnswer> answers);
  // Fallback for every path that has none of its own.
  void setDefault(ScriptedAnswer answer);

  // Requests received so far, in order; to `path` only when given.
  std::vector<ReceivedRequest> received(const std::string& path = "") const;
  // Waits (really) until `n` requests to `path` ("" for any) have arrived;
  // false on time-out.
  bool waitForRequests(const std::string& path, size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  ScriptedAnswer answerFor(const std::string& path);

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::vector<ScriptedAnswer>> scripts_;
  std::vector<ScriptedAnswer> anyPath_;
  std::map<std::string, ScriptedAnswer> fallbacks_;
  std::unique_ptr<ScriptedAnswer> default_;
  std::vector<ReceivedRequest> received_;
};

}  // namespace tingchao::fakes
