// What a test of installing an update stands on: stand-ins for the system's
// install tools, a temporary folder that holds TMPDIR and the cache folder
// (where the update log goes), a loopback release host, a running stand-in
// for the application, and updaters of version 2.0.29 pointed at the host.
// Link tingchao_fake_release.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "tests/fakes/fake_mac_tools.h"
#include "tests/fakes/release_host.h"
#include "tests/fakes/test_env.h"
#include "tests/support/loopback.h"
#include "update/updater.h"

namespace tingchao::fakes {

// `Tools` (FakeMacTools, FakeLinuxTools) comes first: its own folder is made
// before TMPDIR points into the bed.
template <class Tools>
struct UpdateBed {
  // TMPDIR is `home` + "/" + `tmpName` and the cache folder `home` +
  // "/cache", with `home` a path below the temporary folder ("" for the
  // folder itself).
  explicit UpdateBed(const std::string& home = "", const std::string& tmpName = "tmp")
      : root(base.str() + home),
        tmp(root + "/" + tmpName),
        cache(root + "/cache"),
        tmpdir("TMPDIR", tmp),
        cacheHome("XDG_CACHE_HOME", cache),
        log(cache + "/Corvanto/Tingchao2/update.log") {
    std::filesystem::create_directories(tmp);
  }

  Tools fake;
  TempDir base;
  const std::string root;
  const std::string tmp;
  const std::string cache;
  ScopedEnv tmpdir;
  ScopedEnv cacheHome;
  const std::string log;
  ReleaseHost host;
  FakeApplication app;

  // An updater for `system`, whose running process is `app`: it asks the
  // host through a client with a 30 s time-out and trusts its plain-HTTP
  // downloads.
  std::unique_ptr<githubUpdater> newUpdater(UpdateSystem system) {
    system.processID = app.pid();
    HttpClientOptions o;
    o.timeout = std::chrono::seconds(30);
    return newGitHubUpdater(host.apiURL(), "2.0.29", std::make_unique<HttpClient>(o),
                            support::trustLoopback, system);
  }

  // The update folders the installer left in TMPDIR.
  std::vector<std::string> updateFolders() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) {
      if (e.path().filename().string().rfind("tingchao-update-", 0) == 0) {
        out.push_back(e.path().string());
      }
    }
    return out;
  }
};

// Waits (really, up to `limit`) until `done` holds; false when it never did.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tingchao::fakes
