// A short-lived cache of statistics answers, keyed by the day and filters
// asked for. An answer is kept for a couple of seconds and only while no
// new report of its day has been stored; identical requests that arrive
// while one is being built wait for that one instead of building their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/clock.h"
#include "base/sync.h"

namespace tingchao::stats {

class DocumentCache {
 public:
  DocumentCache(Clock& clock, std::chrono::milliseconds ttl, size_t capacity);

  // The answer for `key` of Beijing day `day`: the kept one while fresh,
  // else what `build` returns (nothing on failure, which is not kept).
  // Thread-safe; `build` runs without the cache's lock.
  std::optional<std::shared_ptr<const std::string>> get(
      const std::string& key, int64_t day,
      const std::function<std::optional<std::string>()>& build);

  // A new report of `day` was stored: that day's kept answers are stale.
  void invalidate(int64_t day);

 private:
  struct Entry {
    std::shared_ptr<const std::string> body;
    TimePoint built;
    uint64_t generation = 0;
    bool building = false;
    std::list<std::string>::iterator age;
  };
  uint64_t generationLocked(int64_t day) const REQUIRES(mu_);

  Clock& clock_;
  std::chrono::milliseconds ttl_;
  size_t capacity_;
  mutable Mutex mu_;
  std::condition_variable_any built_;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mu_);
  std::list<std::string> ages_ GUARDED_BY(mu_);  // oldest first
  std::unordered_map<int64_t, uint64_t> generations_ GUARDED_BY(mu_);
};

}  // namespace tingchao::stats
