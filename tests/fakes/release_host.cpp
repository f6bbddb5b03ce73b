/*
 * Runs an HTTP server on a loopback port whose single handler records each request, lets it wait
 * while its path is held, then looks up a scripted answer and sends it with the chosen kind of
 * length. The publish functions build on the setters: they store a package and its checksum file
 * as path answers, then a release document that points to both. One mutex guards scripts, holds
 * and records, and one condition variable serves both held handlers and tests waiting for
 * requests. The public methods take the mutex themselves, so they must not be called with it held.
 */
#include "tests/fakes/release_host.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

#include "base/text.h"
#include "tests/support/recorded.h"
#include "update/version.h"

namespace tingchao::fakes {

std::string ReleaseRequest::header(const std::string& name) const {
  return support::headerValue(headers, name);
}

ReleaseHost::ReleaseHost() : server_(std::make_unique<httplib::Server>()) {
  // The pre-routing handler runs before httplib looks for a route, so requests of any method and
  // path arrive here and no routes need registering.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    ReleaseRequest r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    std::optional<ReleaseAnswer> answer;
    {
      std::unique_lock lock(mu_);
      // Recorded and announced before the wait below, so waitForRequests can report a request that
      // is still held.
      requests_.push_back(std::move(r));
      cv_.notify_all();
      // The wait gives up mu_ while it sleeps, so other requests and the setters can go on. New
      // requests notify the same cv_, hence the predicate: a wake-up only counts once this path is
      // free or the host stops.
      cv_.wait(lock, [&] { return stopping_ || held_.count(req.path) == 0; });
      // The answer is looked up after the hold, so one set while the request waited is the one it
      // gets. The latest-release path reads only latest_; an answer stored for it with setPath is
      // not used.
      if (req.path == kLatestPath) {
        answer = latest_;
      } else if (auto it = paths_.find(req.path); it != paths_.end()) {
        answer = it->second;
      }
    }
    if (!answer) {
      res.status = 404;
      res.set_content(R"({"message":"Not Found"})", "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = answer->status;
    if (!answer->location.empty()) res.set_header("Location", answer->location);
    // httplib calls the content providers after this handler has returned and `answer` is gone, so
    // the lambdas share ownership of the body.
    auto body = std::make_shared<std::string>(std::move(answer->body));
    switch (answer->length) {
      case BodyLength::kDeclared:
        res.set_content(*body, answer->contentType.c_str());
        break;
      case BodyLength::kUndeclared:
        res.set_chunked_content_provider(
            answer->contentType, [body](size_t offset, httplib::DataSink& sink) {
              if (offset < body->size()) {
                // A 10000-byte body goes out as 4096, 4096 and 1808 bytes; the next call has
                // offset 10000 and ends the chunked stream with done().
                size_t n = std::min<size_t>(4096, body->size() - offset);
                return sink.write(body->data() + offset, n);
              }
              sink.done();
              return true;
            });
        break;
      case BodyLength::kCustom:
        res.set_content_provider(
            static_cast<size_t>(answer->declaredLength), answer->contentType,
            [body](size_t offset, size_t length, httplib::DataSink& sink) {
              // Past the end of a short body: give up, the client sees the
              // connection close early.
              if (offset >= body->size()) return false;
              // `length` is what remains of the declared length. With 10 declared, a 25-byte body
              // is cut to 10 bytes; a 4-byte body sends 4, and the next call, at offset 4, takes
              // the exit above.
              size_t n = std::min({length, body->size() - offset, size_t{4096}});
              return sink.write(body->data() + offset, n);
            });
        break;
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  // Thrown before the thread exists: destroying a joinable std::thread while the constructor
  // unwinds would terminate the program.
  if (port_ <= 0) throw std::runtime_error("release host: cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it here.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseHost::~ReleaseHost() {
  {
    // Held handlers must be woken before the server stops, because the listening thread finishes
    // only after its workers do, and join() would otherwise wait on a held request forever.
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ReleaseHost::base() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string ReleaseHost::untrustedBase() const {
  return "http://localhost:" + std::to_string(port_);
}
std::string ReleaseHost::apiURL() const { return base() + kLatestPath; }
std::string ReleaseHost::assetURL(const std::string& name) const {
  return base() + assetPath(name);
}

void ReleaseHost::setLatest(ReleaseAnswer answer) {
  std::lock_guard lock(mu_);
  latest_ = std::move(answer);
}

void ReleaseHost::setLatestDocument(const Json& doc) {
  ReleaseAnswer a;
  a.body = dumpJson(doc);
  a.contentType = "application/json";
  setLatest(std::move(a));
}

void ReleaseHost::setPath(const std::string& path, ReleaseAnswer answer) {
  std::lock_guard lock(mu_);
  paths_[path] = std::move(answer);
}

Json ReleaseHost::releaseDocument(const std::string& tag,
                                  const std::vector<ReleaseAssetEntry>& assets, const Json& extra) {
  Json list = Json::array();
  for (const auto& a : assets) {
    list.push_back(Json{{"name", a.name},
                        {"browser_download_url", a.url},
                        {"size", a.size},
                        {"content_type", "application/zip"},
                        {"state", "uploaded"}});
  }
  Json doc{{"url", "https://api.github.com/repos/corvanto/tingchao/releases/1"},
           {"html_url", "https://github.com/corvanto/tingchao/releases/tag/" + tag},
           {"id", 1},
           {"tag_name", tag},
           {"name", "墨川听潮 " + tag},
           {"draft", false},
           {"prerelease", false},
           {"published_at", "2026-09-20T08:00:00Z"},
           {"body", "  修复若干问题\n"},
           {"assets", list}};
  // Members of `extra` replace whole top-level values: {"draft": true} overrides the false above,
  // and an "assets" member would replace the entire list rather than add to it.
  for (const auto& [k, v] : extra.items()) doc[k] = v;
  return doc;
}

std::string ReleaseHost::packageName(const std::string& version) {
  return "mochuan-tingchao-2026-v" + version + "-macos-universal.zip";
}

std::string ReleaseHost::debName(const std::string& version) {
  return "tingchao_" + version + "_amd64.deb";
}

void ReleaseHost::publishDeb(const std::string& tag, const std::string& package,
                             const std::string& checksum) {
  publishAs(debName(normalizeVersion(tag).valueOr(tag)), tag, package, checksum);
}

void ReleaseHost::publish(const std::string& tag, const std::string& package,
                          const std::string& checksum) {
  // packageName writes its own "v" before the version, so the tag is normalized first; a tag that
  // normalizeVersion rejects is used as it stands.
  publishAs(packageName(normalizeVersion(tag).valueOr(tag)), tag, package, checksum);
}

void ReleaseHost::publishAs(const std::string& name, const std::string& tag,
                            const std::string& package, const std::string& checksum) {
  // Both files are in place before the document that lists them, so a client that reads the new
  // document can fetch them at once. Each setter locks separately, so the three steps are not one
  // atomic change.
  setAsset(name, ReleaseAnswer{.body = package});
  setAsset(name + ".sha256", ReleaseAnswer{.body = checksum, .contentType = "text/plain"});
  setLatestDocument(releaseDocument(
      tag,
      {{name, assetURL(name), static_cast<int64_t>(package.size())},
       {name + ".sha256", assetURL(name + ".sha256"), static_cast<int64_t>(checksum.size())}}));
}

void ReleaseHost::hold(const std::string& path) {
  std::lock_guard lock(mu_);
  // Affects requests that have not yet passed the wait in the handler; an answer already being
  // sent carries on.
  held_.insert(path);
}

void ReleaseHost::releaseHeld() {
  std::lock_guard lock(mu_);
  // Frees every held path at once. Woken handlers check held_ again, so a path held anew before
  // they run keeps them waiting.
  held_.clear();
  cv_.notify_all();
}

bool ReleaseHost::waitForRequests(const std::string& path, size_t n,
                                  std::chrono::milliseconds timeout) const {
  // requests_ is never cleared, so `n` counts from the host's start; to wait for one more request,
  // pass requestCount(path) + 1.
  return support::waitForMatching(
      mu_, cv_, requests_, [&](const ReleaseRequest& r) { return r.path == path; }, n, timeout);
}

std::vector<ReleaseRequest> ReleaseHost::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t ReleaseHost::requestCount(const std::string& path) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(
      requests_.begin(), requests_.end(), [&](const ReleaseRequest& r) { return r.path == path; }));
}

}  // namespace tingchao::fakes
