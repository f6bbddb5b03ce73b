#include "stats/retention.h"

#include "base/diag.h"
#include "base/text.h"
#include "stats/storage.h"

namespace tingchao::stats {

void runRetention(const Context& ctx, Clock& clock, StatsStore& store, int days) {
  if (days <= 0) return;
  do {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    auto deleted = store.deleteBefore(now - int64_t{days} * 86400);
    if (!deleted) {
      diag("stats: deleting old reports: " + deleted.error().message());
    } else if (*deleted > 0) {
      diag(format("stats: deleted %d reports older than %d days", *deleted, days));
    }
  } while (sleepContext(ctx, clock, std::chrono::hours(24)));
}

}  // namespace tingchao::stats
