// A token bucket per client address: each address may send `burst` reports
// at once and then `perMinute` a minute. Time comes from the injected clock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/clock.h"
#include "base/sync.h"

namespace tingchao::stats {

class RateLimiter {
 public:
  // perMinute 0 switches the limit off.
  RateLimiter(Clock& clock, int perMinute, int burst);

  // Takes one token of `client`'s bucket. Returns 0 when allowed, else the
  // whole seconds until the next token is due (at least 1). Thread-safe.
  int64_t take(const std::string& client);

 private:
  struct Bucket {
    double tokens;
    TimePoint updated;
  };
  // Forgets buckets that have been full for a while, so the table stays as
  // large as the set of recent clients.
  void pruneLocked(TimePoint now) REQUIRES(mu_);

  Clock& clock_;
  double perSecond_;
  double burst_;
  Mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_ GUARDED_BY(mu_);
  TimePoint lastPrune_ GUARDED_BY(mu_);
};

}  // namespace tingchao::stats
