// The service's counters in the Prometheus text format (version 0.0.4),
// served on a listener of their own (--metrics-listen), never on the public
// one. Labels only take values from fixed sets (the service's paths, the
// statuses it answers, its refusal reasons), so the series stay few
// whatever clients send.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.h"
#include "base/sync.h"

namespace tingchao::stats {

class Metrics {
 public:
  explicit Metrics(Clock& clock) : clock_(clock) {}

  // `path` is one of the service's paths or anything else ("other").
  void request(std::string_view path, int status, std::chrono::nanoseconds took);
  // "stored", "duplicate", "invalid" or "failed".
  void report(std::string_view outcome);
  void refusal(std::string_view reason);
  void rateLimited(const std::string& client);
  void databaseError();

  // The exposition; `connections` is the number open now.
  std::string text(size_t connections);

 private:
  static constexpr double kBuckets[] = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};
  static constexpr size_t kBucketCount = sizeof kBuckets / sizeof kBuckets[0];
  struct Histogram {
    uint64_t buckets[kBucketCount] = {};
    uint64_t count = 0;
    double sum = 0;
  };

  Clock& clock_;
  Mutex mu_;
  std::map<std::pair<std::string, int>, uint64_t> requests_ GUARDED_BY(mu_);
  std::map<std::string, Histogram> durations_ GUARDED_BY(mu_);
  std::map<std::string, uint64_t> reports_ GUARDED_BY(mu_);
  std::map<std::string, uint64_t> refusals_ GUARDED_BY(mu_);
  uint64_t rateLimited_ GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, TimePoint> limitedClients_ GUARDED_BY(mu_);
  uint64_t databaseErrors_ GUARDED_BY(mu_) = 0;
};

}  // namespace tingchao::stats
