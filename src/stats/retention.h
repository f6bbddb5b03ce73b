// Old reports are deleted once a day: every Beijing day that ended more than
// the kept number of days before today began. The cut falls at the start of
// a Beijing day, so a day is either kept whole or gone whole.
#pragma once

#include "base/clock.h"
#include "base/context.h"

namespace tingchao::stats {

class StatsStore;

inline constexpr int kDefaultRetentionDays = 90;

// Deletes at once and then every 24 hours of `clock` until `ctx` is done.
// `days` 0 keeps everything (returns at once). Failures are written as
// diagnostic lines and retried at the next turn.
void runRetention(const Context& ctx, Clock& clock, StatsStore& store, int days);

}  // namespace tingchao::stats
