// Scoped environment variables (the configuration and cache folders are
// found through them) and a configuration folder of its own for one test.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/files.h"

namespace tingchao::fakes {

using support::TempDir;

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when value is nullopt.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A configuration folder of its own for one test: XDG_CONFIG_HOME and
// XDG_CACHE_HOME point into a fresh temporary folder.
struct ConfigHome {
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.str() + "/config"};
  ScopedEnv cache{"XDG_CACHE_HOME", dir.str() + "/cache"};
  std::string appDir() const { return dir.str() + "/config/Corvanto/Tingchao2"; }
  std::string settingsPath() const { return appDir() + "/settings.json"; }
};

}  // namespace tingchao::fakes
