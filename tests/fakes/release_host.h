// A loopback stand-in for GitHub's release API and release downloads: the
// latest-release document and the assets (package, checksum file), each
// answered as scripted (status, body, declared length, redirect). Plain HTTP
// on 127.0.0.1; tests trust it through their own address check.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"

namespace httplib {
class Server;
}

namespace tingchao::fakes {

// How the length of an answer's body is announced.
enum class BodyLength {
  kDeclared,    // Content-Length: the body's size
  kUndeclared,  // chunked, no Content-Length
  kCustom,      // Content-Length: `declaredLength`; the body is cut to it, or
                // the connection closes early when the body is shorter
};

struct ReleaseAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/octet-stream";
  std::string location;  // Location header (redirects)
  BodyLength length = BodyLength::kDeclared;
  int64_t declaredLength = 0;  // for kCustom
};

// One asset as the release document lists it.
struct ReleaseAssetEntry {
  std::string name;
  std::string url;   // browser_download_url
  int64_t size = 0;  // as listed
};

struct ReleaseRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  // First header of that name regardless of letter case; "" if none.
  std::string header(const std::string& name) const;
};

class ReleaseHost {
 public:
  static constexpr const char* kLatestPath = "/repos/corvanto/tingchao/releases/latest";

  ReleaseHost();
  ~ReleaseHost();
  ReleaseHost(const ReleaseHost&) = delete;
  ReleaseHost& operator=(const ReleaseHost&) = delete;

  // "http://127.0.0.1:PORT".
  std::string base() const;
  // The same server under the name "localhost": a host the tests' address
  // check does not trust.
  std::string untrustedBase() const;
  // base() + kLatestPath.
  std::string apiURL() const;
  // Where an asset named `name` is served: base() + "/download/" + name.
  std::string assetURL(const std::string& name) const;
  static std::string assetPath(const std::string& name) { return "/download/" + name; }

  // The latest-release answer (404 until set).
  void setLatest(ReleaseAnswer answer);
  // A 200 answer with this document.
  void setLatestDocument(const Json& doc);
  // The answer for any path (assets, redirect targets); 404 when none.
  void setPath(const std::string& path, ReleaseAnswer answer);
  void setAsset(const std::string& name, ReleaseAnswer answer) {
    setPath(assetPath(name), std::move(answer));
  }

  // A release document with GitHub's keys; `extra` members are merged in
  // last (draft, prerelease, name, body, ...).
  static Json releaseDocument(const std::string& tag, const std::vector<ReleaseAssetEntry>& assets,
                              const Json& extra = Json::object());

  // Publishes the release `tag` (e.g. "v2.1.0") with the package
  // "mochuan-tingchao-2026-v<version>-macos-universal.zip" and its ".sha256"
  // file, both served here with the given bodies.
  void publish(const std::string& tag, const std::string& package, const std::string& checksum);
  static std::string packageName(const std::string& version);
  // The same for the Debian package "tingchao_<version>_amd64.deb" (the
  // Linux release) and its ".sha256" file.
  void publishDeb(const std::string& tag, const std::string& package, const std::string& checksum);
  static std::string debName(const std::string& version);

  // Requests to `path` wait, once received, until releaseHeld() (or the
  // host stops): lets a test catch a download in the middle.
  void hold(const std::string& path);
  void releaseHeld();

  std::vector<ReleaseRequest> requests() const;
  size_t requestCount(const std::string& path) const;
  // Waits (really) until `n` requests to `path` have arrived; false on
  // time-out.
  bool waitForRequests(const std::string& path, size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  // The release `tag` with the package `name` and its checksum file.
  void publishAs(const std::string& name, const std::string& tag, const std::string& package,
                 const std::string& checksum);
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::set<std::string> held_;
  std::optional<ReleaseAnswer> latest_;
  std::map<std::string, ReleaseAnswer> paths_;
  std::vector<ReleaseRequest> requests_;
};

}  // namespace tingchao::fakes
