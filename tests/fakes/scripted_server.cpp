/*
 * Serves GET and POST requests on a loopback port: each is recorded, matched to a scripted answer,
 * optionally delayed, and then sent whole or cut short. Handlers run on httplib's threads while
 * the test scripts answers and reads records from its own, so mu_ guards the scripts, the records
 * and the stop flag. cv_ announces both new requests and the stop, which ends delays and stalls
 * early.
 */
#include "tests/fakes/scripted_server.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

#include "base/text.h"
#include "tests/support/recorded.h"

namespace tingchao::fakes {

std::string ReceivedRequest::header(const std::string& name) const {
  return support::headerValue(headers, name);
}

ScriptedServer::ScriptedServer(std::unique_ptr<httplib::Server> server, std::string scheme)
    : server_(std::move(server)), scheme_(std::move(scheme)) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    // A target of "/a?x=1&y=2" gives the raw query "x=1&y=2"; without a "?" it stays empty.
    if (auto q = req.target.find('?'); q != std::string::npos)
      r.rawQuery = req.target.substr(q + 1);
    r.params = parseQuery(r.rawQuery);
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.body = req.body;
    ScriptedAnswer answer;
    {
      std::lock_guard lock(mu_);
      received_.push_back(std::move(r));
      cv_.notify_all();
    }
    // answerFor locks mu_ itself, and std::mutex is not recursive, so the recording block above
    // has to end first.
    answer = answerFor(req.path);
    if (answer.delay.count() > 0) {
      std::unique_lock lock(mu_);
      // Other requests notify cv_ too, but the predicate looks only at stopping_, so they do not
      // shorten the delay.
      cv_.wait_for(lock, answer.delay, [&] { return stopping_; });
    }
    // Runs with mu_ released, so the callback may itself call script() or received() on this
    // server.
    if (answer.beforeAnswer) answer.beforeAnswer();
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    if (!answer.partialBytes) {
      res.set_content(answer.body, answer.contentType.c_str());
      return;
    }
    auto body = std::make_shared<std::string>(std::move(answer.body));
    // Clamped to the body: partialBytes of 100 on a 40-byte body sends 40.
    const size_t partial = std::min(*answer.partialBytes, body->size());
    const bool stall = answer.stallAfterPartial;
    // With a 1000-byte body and partialBytes of 300, the header declares 1000, the first call
    // writes 300 bytes, and the next, at offset 300, stalls or returns false, which makes httplib
    // drop the connection.
    res.set_content_provider(
        body->size(), answer.contentType,
        [this, body, partial, stall](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset < partial) return sink.write(body->data() + offset, partial - offset);
          if (stall) {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return stopping_; });
          }
          return false;
        });
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it here.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer() {
  {
    // Set before stop() so that delayed and stalled handlers return; join() would otherwise wait
    // for them.
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::base() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

void ScriptedServer::script(const std::string& path, std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mu_);
  // Replaces whatever was left of an earlier script for this path.
  scripts_[path] = std::move(answers);
}

void ScriptedServer::setFallback(const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(mu_);
  fallbacks_[path] = std::move(answer);
}

void ScriptedServer::scriptAll(std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mu_);
  anyPath_ = std::move(answers);
}

void ScriptedServer::setDefault(ScriptedAnswer answer) {
  std::lock_guard lock(mu_);
  default_ = std::make_unique<ScriptedAnswer>(std::move(answer));
}

ScriptedAnswer ScriptedServer::answerFor(const std::string& path) {
  std::lock_guard lock(mu_);
  // Order of choice: the path's script, the any-path script, the path's fallback, the default,
  // then 404. With 503 scripted for "/a", 429 through scriptAll and a 200 fallback for "/a", its
  // requests get 503, 429, then 200 each time. Scripted answers are moved out and erased;
  // fallbacks and the default are copied, so they can repeat.
  if (auto it = scripts_.find(path); it != scripts_.end() && !it->second.empty()) {
    ScriptedAnswer a = std::move(it->second.front());
    it->second.erase(it->second.begin());
    return a;
  }
  if (!anyPath_.empty()) {
    ScriptedAnswer a = std::move(anyPath_.front());
    anyPath_.erase(anyPath_.begin());
    return a;
  }
  if (auto it = fallbacks_.find(path); it != fallbacks_.end()) return it->second;
  if (default_) return *default_;
  return ScriptedAnswer{404, "not found", "text/plain"};
}

std::vector<ReceivedRequest> ScriptedServer::received(const std::string& path) const {
  std::lock_guard lock(mu_);
  if (path.empty()) return received_;
  std::vector<ReceivedRequest> out;
  for (const auto& r : received_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool ScriptedServer::waitForRequests(const std::string& path, size_t n,
                                     std::chrono::milliseconds timeout) const {
  return support::waitForMatching(
      mu_, cv_, received_, [&](const ReceivedRequest& r) { return path.empty() || r.path == path; },
      n, timeout);
}

}  // namespace tingchao::fakes
