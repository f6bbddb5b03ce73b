// Where the statistics service keeps its reports: one small interface, two
// engines. SQLite (one file, WAL) is the embedded default; PostgreSQL serves
// a deployment shared by many users or by several service instances.
//
// Both engines keep the same schema, created and migrated on open (a
// schema_version table):
//   events       one row per report, unique on (minute, area, store, SKU),
//                so a repeated report adds nothing
//   hour_counts  reports per (UTC hour, area, city, model, colour, capacity)
//   hour_products  reports per (UTC hour, model, colour, capacity)
//   day_counts   reports and the latest time per (Beijing day, area, city,
//                store, model, colour, capacity)
//   hour_groups  reports, the latest time and the minutes with a report per
//                (UTC hour, group of store and product), for the last hour
//   pending_counts  what new reports add to the rollups, until it is
//                folded into them (about once a second); on SQLite, whose
//                writes exclude each other, the events numbered past
//                folded_events.through are the pending counts instead
// A report's transaction writes its event and its pending count; a read
// adds the pending counts to the rollups', so a whole day is answered from
// a few thousand rows however many reports it holds.
//
// Every method is safe to call from any thread at the same time; each runs
// on a connection of the engine's own pool. Outside text only ever reaches
// the database as a bound parameter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "stats/record.h"

namespace tingchao::stats {

// The database failed or cannot be reached (lost connection, full disk,
// locked file): the request may succeed later.
inline constexpr ErrorKind errStorageUnavailable{"storage unavailable"};

// Equality filters; an empty value filters nothing.
struct StatsFilter {
  std::string area;
  std::string model;
  std::string capacity;
  std::string color;
  std::string city;
};

// What one statistics answer is built from.
struct StatsSelection {
  int64_t day = 0;  // Beijing day number: the day's rollups and its options
  // When set, reports in [from, to) (Unix seconds), counted from the hours'
  // rollups and the events of the minutes the window cuts, instead of the
  // day's rollups.
  std::optional<std::pair<int64_t, int64_t>> window;
  StatsFilter filter;
};

struct HourProductCount {
  int64_t hour = 0;  // Unix seconds of the hour's start
  std::string model, color, capacity;
  int64_t count = 0;
};

struct StoreProductCount {
  std::string area, city, storeNumber, storeName;
  std::string model, color, capacity;
  int64_t count = 0;
  int64_t lastAt = 0;  // Unix seconds
};

// One (area, model, colour, capacity, city) of the day with its reports.
struct OptionRow {
  std::string area, model, color, capacity, city;
  int64_t count = 0;
};

struct StatsRows {
  std::vector<HourProductCount> hours;  // filtered, per hour and product
  // Filtered, per store and product; a store and product may appear more
  // than once (once per hour), their counts add up.
  std::vector<StoreProductCount> stores;
  std::vector<OptionRow> options;   // the day's, unfiltered, in no order
  std::optional<int64_t> latestAt;  // newest report of all
};

class StatsStore {
 public:
  virtual ~StatsStore() = default;

  // Stores one report in one transaction: true when it was new, false when a
  // report with the same minute, area, store and SKU was already kept. The
  // answer comes once the report is committed; reports stored at the same
  // time may share a transaction, but never each other's failure.
  virtual Result<bool> addReport(const Report& report) = 0;
  // The same without waiting: `done` is called once with the outcome, on a
  // thread of the store, and must not wait itself. Every `done` is called
  // before the store is destroyed.
  virtual void addReportAsync(Report report, std::function<void(Result<bool>)> done) = 0;
  // Stores many reports in one transaction (bulk loads); duplicates are
  // skipped. Returns how many were new.
  virtual Result<int64_t> addReports(const std::vector<Report>& reports) = 0;
  virtual Result<StatsRows> query(const StatsSelection& selection) = 0;
  // Deletes reports detected before `cutoff` (Unix seconds) and the rollups
  // of the hours and days that lie wholly before it. Returns the number of
  // reports deleted.
  virtual Result<int64_t> deleteBefore(int64_t cutoff) = 0;
  // A round trip to the database.
  virtual Status ping() = 0;
  // "sqlite" or "postgresql".
  virtual std::string engine() const = 0;
};

// How long a request may wait on the database before it fails (and is
// answered 503): nothing waits without a bound.
struct StoreWaits {
  std::chrono::milliseconds pool{3000};       // for a free pooled connection
  std::chrono::milliseconds writer{5000};     // in the queue of reports to write
  std::chrono::milliseconds statement{5000};  // PostgreSQL: one statement
  std::chrono::milliseconds lock{2000};       // PostgreSQL: one lock
  // How long new reports' counts may stay out of the rollups before they
  // are folded in (reads count them either way).
  std::chrono::milliseconds fold{1000};
};

// The default database: $XDG_DATA_HOME (else ~/.local/share) /Corvanto/
// tingchao-stats.db, as "sqlite:PATH".
Result<std::string> defaultDatabase();

// Opens the engine named by `connection`: "sqlite:PATH" or
// "postgresql://..." / "postgres://..." (libpq's connection URI). Creates or
// migrates the schema. `poolSize` bounds the open connections.
// PostgreSQL connections also get TCP keepalives and a TCP user time-out,
// so a server that went away silently is noticed within seconds.
Result<std::unique_ptr<StatsStore>> openStatsStore(const std::string& connection, int poolSize = 4,
                                                   const StoreWaits& waits = {});

Result<std::unique_ptr<StatsStore>> openSqliteStore(const std::string& path, int poolSize,
                                                    const StoreWaits& waits = {});
Result<std::unique_ptr<StatsStore>> openPostgresStore(const std::string& uri, int poolSize,
                                                      const StoreWaits& waits = {});

}  // namespace tingchao::stats
