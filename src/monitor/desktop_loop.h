// Pieces of the monitoring loop that are useful on their own: the group key
// of a target and the per-store back-off rule.
#pragma once

#include <chrono>
#include <string>

#include "base/clock.h"
#include "monitor/state.h"

namespace tingchao {

// Pacing of the loop: the pause between two requests of one round, the wait
// between rounds, and the shortest and longest per-store cooldown.
inline constexpr Duration kRequestSpacing = std::chrono::seconds(3);
inline constexpr Duration kRoundInterval = std::chrono::seconds(30);
inline constexpr Duration kMinStoreBackoff = std::chrono::seconds(60);
inline constexpr Duration kMaxStoreBackoff = std::chrono::seconds(300);

// The store a target belongs to: area code ":" store number ("cn:R683").
// All targets with one key are asked in one request.
std::string monitorGroupKey(const Target& t);

// Per-store back-off state of one monitoring task.
struct storeCooldown {
  SteadyTime retryAt;  // the store is not asked before this monotonic reading
  Duration backoff;    // length of the cooldown last applied
};

// The next back-off after `previous` (zero when the store was not cooling):
// 60 s below 60 s, otherwise twice the previous, at most 300 s.
Duration StockRetryBackoff(Duration previous);

}  // namespace tingchao
