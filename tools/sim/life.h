// The simulated store's own life: when a part is in stock at a store, when a
// store throttles its stock endpoint, when it answers slowly or fails. Every
// decision is a pure function of the seed, the store, the part and the time
// since the simulator started, so a run with the same seed and the same
// request times gets the same answers. Immutable; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/clock.h"

namespace tingchao::sim {

struct LifeSettings {
  uint64_t seed = 1;
  // Chance that a store/part has a stock episode (20-90 s) in a 2-minute
  // window: 0.25 keeps a part in stock about a tenth of the time, which gives
  // a find every minute or two across a watch list of a few stores.
  double stockChance = 0.25;
  // Chance that a store throttles (541, 1-4 minutes) in a 10-minute window.
  double throttleChance = 0.04;
  // Chance per store and 30-second slot of slow answers (1-4 s) and of 503s.
  double slowChance = 0.03;
  double failChance = 0.02;
};

// SplitMix64 finaliser: a well-spread 64-bit hash of `x`.
uint64_t mix64(uint64_t x);
// FNV-1a of a text, finalised with mix64.
uint64_t hashText(std::string_view s);

class Life {
 public:
  Life(LifeSettings settings, TimePoint start);

  const LifeSettings& settings() const { return settings_; }
  TimePoint start() const { return start_; }

  // The natural stock of `part` at `store` at time `t`.
  bool inStock(std::string_view store, std::string_view part, TimePoint t) const;
  // The store answers its stock endpoint with 541 at `t`.
  bool throttled(std::string_view store, TimePoint t) const;
  // Extra delay of the store's answers at `t`; zero for most slots.
  std::chrono::milliseconds slowness(std::string_view store, TimePoint t) const;
  // The store answers 503 at `t`.
  bool failing(std::string_view store, TimePoint t) const;

  // A whole number from the seed and `key`, for choices that must replay.
  uint64_t pick(uint64_t key) const { return mix64(settings_.seed ^ mix64(key)); }

 private:
  // Seconds since start (negative before it).
  double elapsed(TimePoint t) const;
  // Whether `t` falls in an episode of the stream `stream`: windows of
  // `window` seconds, each with an episode with chance `chance`, lasting
  // between `minLength` and `maxLength` seconds from a random start.
  bool inEpisode(uint64_t stream, double t, double window, double chance, double minLength,
                 double maxLength) const;

  LifeSettings settings_;
  TimePoint start_;
};

}  // namespace tingchao::sim
