#include "stats/retention.h"

#include "base/diag.h"
#include "base/text.h"
#include "stats/record.h"
#include "stats/storage.h"

namespace tingchao::stats {

void runRetention(const Context& ctx, Clock& clock, StatsStore& store, int days) {
  if (days <= 0) return;
  do {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    // Whole Beijing days go, so that no day is left with some of its
    // reports and all of its rollups.
    auto deleted = store.deleteBefore(beijingDayStart(beijingDay(now) - days));
    if (!deleted) {
      diag("stats: deleting old reports: " + deleted.error().message());
    } else if (*deleted > 0) {
      diag(format("stats: deleted %d reports older than %d days", *deleted, days));
    }
  } while (sleepContext(ctx, clock, std::chrono::hours(24)));
}

}  // namespace tingchao::stats
