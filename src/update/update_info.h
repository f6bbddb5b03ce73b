// What the release check answers and what the page learns about the build.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace tingchao {

inline constexpr const char* kAppVersion = "2.0.29";

struct UpdateInfo {
  std::string currentVersion;
  std::string latestVersion;
  bool available = false;
  std::string name;
  std::string notes;
  std::string publishedAt;
  std::string releaseURL;
  int64_t downloadSize = 0;
  // This installation can install the update itself (false when none is
  // available); otherwise the page offers the download page.
  bool canInstall = false;
};

struct AppInfo {
  std::string platform;  // the running system's name
  std::string version;
  std::string repository;  // "owner/name"
  // The build carries the release check (a distribution's own package may
  // leave it out); false hides the update controls.
  bool updateCheck = true;
};

Json toJson(const UpdateInfo& u);
Json toJson(const AppInfo& a);

}  // namespace tingchao
