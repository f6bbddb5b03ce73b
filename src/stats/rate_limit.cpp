#include "stats/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace tingchao::stats {
namespace {
constexpr size_t kPruneAbove = 10000;
}

RateLimiter::RateLimiter(Clock& clock, int perMinute, int burst)
    : clock_(clock),
      perSecond_(perMinute / 60.0),
      burst_(std::max(1, burst)),
      lastPrune_(clock.now()) {}

int64_t RateLimiter::take(const std::string& client) {
  if (perSecond_ <= 0) return 0;
  const TimePoint now = clock_.now();
  MutexLock lock(mu_);
  if (buckets_.size() > kPruneAbove) pruneLocked(now);
  auto [it, added] = buckets_.try_emplace(client, Bucket{burst_, now});
  Bucket& b = it->second;
  if (!added) {
    double elapsed = std::chrono::duration<double>(now - b.updated).count();
    if (elapsed > 0) b.tokens = std::min(burst_, b.tokens + elapsed * perSecond_);
    b.updated = std::max(b.updated, now);
  }
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return 0;
  }
  return std::max<int64_t>(1, static_cast<int64_t>(std::ceil((1 - b.tokens) / perSecond_)));
}

void RateLimiter::pruneLocked(TimePoint now) {
  const double refill = burst_ / perSecond_;
  if (std::chrono::duration<double>(now - lastPrune_).count() < 1) return;
  lastPrune_ = now;
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    double idle = std::chrono::duration<double>(now - it->second.updated).count();
    it = idle >= refill ? buckets_.erase(it) : std::next(it);
  }
}

}  // namespace tingchao::stats
