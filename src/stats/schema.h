// The one schema of both engines and the statements run against it. The
// texts are constants: outside values are always bound parameters ($1, $2,
// ...; SQLite binds them by the same names). Each "($k = '' OR col = $k)"
// is a filter that an empty value switches off.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace tingchao::stats::sql {

// Migrations, in order: migration i brings the schema from version i to
// version i + 1. A released migration is never edited; changes are new ones.
// SQLite keeps a table written "WITHOUT ROWID" in the order of its primary
// key, with no second tree for the key; PostgreSQL has no such form and
// reads the statement without those words (see kClustered). A statement
// that begins with kOnlySqlite is run on SQLite alone.
inline const std::vector<std::vector<std::string_view>>& migrations() {
  static const std::vector<std::vector<std::string_view>> kMigrations = {
      {
          "CREATE TABLE events ("
          " minute BIGINT NOT NULL, area TEXT NOT NULL, store_number TEXT NOT NULL,"
          " sku TEXT NOT NULL, detected_at BIGINT NOT NULL, province TEXT NOT NULL,"
          " city TEXT NOT NULL, store_name TEXT NOT NULL, model TEXT NOT NULL,"
          " capacity TEXT NOT NULL, color TEXT NOT NULL,"
          " PRIMARY KEY (minute, area, store_number, sku))",
          "CREATE INDEX events_detected_at ON events (detected_at)",
          "CREATE TABLE hour_counts ("
          " hour BIGINT NOT NULL, area TEXT NOT NULL, city TEXT NOT NULL, model TEXT NOT NULL,"
          " color TEXT NOT NULL, capacity TEXT NOT NULL, n BIGINT NOT NULL,"
          " PRIMARY KEY (hour, area, city, model, color, capacity))",
          "CREATE TABLE day_counts ("
          " day BIGINT NOT NULL, area TEXT NOT NULL, city TEXT NOT NULL,"
          " store_number TEXT NOT NULL, store_name TEXT NOT NULL, model TEXT NOT NULL,"
          " color TEXT NOT NULL, capacity TEXT NOT NULL, n BIGINT NOT NULL,"
          " last_at BIGINT NOT NULL,"
          " PRIMARY KEY (day, area, city, store_number, store_name, model, color, capacity))",
      },
      {
          // Reports per hour and product over all places: a day's hours in a
          // few hundred rows when no area or city is chosen.
          "CREATE TABLE hour_products ("
          " hour BIGINT NOT NULL, model TEXT NOT NULL, color TEXT NOT NULL,"
          " capacity TEXT NOT NULL, n BIGINT NOT NULL,"
          " PRIMARY KEY (hour, model, color, capacity))",
          "INSERT INTO hour_products (hour, model, color, capacity, n)"
          " SELECT hour, model, color, capacity, SUM(n) FROM hour_counts"
          " GROUP BY hour, model, color, capacity",
          // A chosen area or city reads only its own hours.
          "CREATE INDEX hour_counts_area ON hour_counts (area, hour)",
          "CREATE INDEX hour_counts_city ON hour_counts (city, hour)",
      },
      {
          // The last hour is read from the events, counted per group: a
          // number for the group's texts (area, city, store number and name,
          // model, colour, capacity), kept on the event and on its day's
          // rollup, and an index holding the time and that number, so the
          // read never visits the table and compares no text. Rows written
          // before have no number; they are read by their texts.
          "ALTER TABLE events ADD COLUMN group_key BIGINT",
          "ALTER TABLE day_counts ADD COLUMN group_key BIGINT",
          "CREATE INDEX events_window ON events (detected_at, group_key)",
          "DROP INDEX events_detected_at",
          // A chosen area's or city's hours through an index that holds every
          // member they need, in the order they are grouped: no visit to the
          // table and no sort.
          "CREATE INDEX hour_counts_area_hours ON hour_counts (area, hour, model, color, capacity,"
          " city, n)",
          "DROP INDEX hour_counts_area",
          "CREATE INDEX hour_counts_city_hours ON hour_counts (city, hour, model, color, capacity,"
          " area, n)",
          "DROP INDEX hour_counts_city",
      },
      {
          // The last hour from rollups: per UTC hour and group, the reports,
          // the latest time and the minutes that had one (bit m for minute
          // m). A window reads whole hours and whole minutes from here, and
          // only the events of the minutes it cuts.
          "CREATE TABLE hour_groups ("
          " hour BIGINT NOT NULL, group_key BIGINT NOT NULL, n BIGINT NOT NULL,"
          " last_at BIGINT NOT NULL, minutes BIGINT NOT NULL,"
          " PRIMARY KEY (hour, group_key)) WITHOUT ROWID",
          // A sum of distinct powers of two is their union.
          "INSERT INTO hour_groups (hour, group_key, n, last_at, minutes)"
          " SELECT detected_at - detected_at % 3600, group_key, COUNT(*), MAX(detected_at),"
          " SUM(DISTINCT CAST(1 AS BIGINT) << CAST(detected_at % 3600 / 60 AS INTEGER))"
          " FROM events WHERE group_key IS NOT NULL"
          " GROUP BY detected_at - detected_at % 3600, group_key",
          // Events written before group numbers were kept are not in those
          // rollups: a window that reaches back to them counts by the texts.
          "CREATE TABLE unkeyed_events (until BIGINT)",
          "INSERT INTO unkeyed_events (until)"
          " SELECT MAX(detected_at) FROM events WHERE group_key IS NULL",
          // The tables kept in the order of their keys, with no second tree
          // beside them: fewer pages written per report. The events' table
          // is rebuilt so on SQLite alone; PostgreSQL keeps its own.
          "/* SQLite only */ CREATE TABLE events_new ("
          " minute BIGINT NOT NULL, area TEXT NOT NULL, store_number TEXT NOT NULL,"
          " sku TEXT NOT NULL, detected_at BIGINT NOT NULL, province TEXT NOT NULL,"
          " city TEXT NOT NULL, store_name TEXT NOT NULL, model TEXT NOT NULL,"
          " capacity TEXT NOT NULL, color TEXT NOT NULL, group_key BIGINT,"
          " PRIMARY KEY (minute, area, store_number, sku)) WITHOUT ROWID",
          "/* SQLite only */ INSERT INTO events_new SELECT minute, area, store_number, sku,"
          " detected_at, province, city, store_name, model, capacity, color, group_key"
          " FROM events",
          "/* SQLite only */ DROP TABLE events",
          "/* SQLite only */ ALTER TABLE events_new RENAME TO events",
          "/* SQLite only */ CREATE INDEX events_window ON events (detected_at, group_key)",
          // A chosen area's hours in the key's order, in the order they are
          // grouped; a chosen city's through the index as before.
          "CREATE TABLE hour_counts_new ("
          " hour BIGINT NOT NULL, area TEXT NOT NULL, city TEXT NOT NULL, model TEXT NOT NULL,"
          " color TEXT NOT NULL, capacity TEXT NOT NULL, n BIGINT NOT NULL,"
          " PRIMARY KEY (area, hour, model, color, capacity, city)) WITHOUT ROWID",
          "INSERT INTO hour_counts_new SELECT hour, area, city, model, color, capacity, n"
          " FROM hour_counts",
          "DROP TABLE hour_counts",
          "ALTER TABLE hour_counts_new RENAME TO hour_counts",
          "CREATE INDEX hour_counts_city_hours ON hour_counts (city, hour, model, color, capacity,"
          " area, n)",
          "CREATE TABLE hour_products_new ("
          " hour BIGINT NOT NULL, model TEXT NOT NULL, color TEXT NOT NULL,"
          " capacity TEXT NOT NULL, n BIGINT NOT NULL,"
          " PRIMARY KEY (hour, model, color, capacity)) WITHOUT ROWID",
          "INSERT INTO hour_products_new SELECT hour, model, color, capacity, n FROM hour_products",
          "DROP TABLE hour_products",
          "ALTER TABLE hour_products_new RENAME TO hour_products",
          "CREATE TABLE day_counts_new ("
          " day BIGINT NOT NULL, area TEXT NOT NULL, city TEXT NOT NULL,"
          " store_number TEXT NOT NULL, store_name TEXT NOT NULL, model TEXT NOT NULL,"
          " color TEXT NOT NULL, capacity TEXT NOT NULL, n BIGINT NOT NULL,"
          " last_at BIGINT NOT NULL, group_key BIGINT,"
          " PRIMARY KEY (day, area, city, store_number, store_name, model, color, capacity))"
          " WITHOUT ROWID",
          "INSERT INTO day_counts_new SELECT day, area, city, store_number, store_name, model,"
          " color, capacity, n, last_at, group_key FROM day_counts",
          "DROP TABLE day_counts",
          "ALTER TABLE day_counts_new RENAME TO day_counts",
      },
      {
          // A chosen city's hours by an index without the count: a report
          // then changes the index only when its hour and place are new,
          // not at every count, and the few hundred rows of a city's day
          // take their counts from the table.
          "DROP INDEX hour_counts_city_hours",
          "CREATE INDEX hour_counts_city ON hour_counts (city, hour, model, color, capacity, area)",
      },
      {
          // Reports kept as events whose counts are not in the rollups yet.
          // A report's transaction writes its event and this row, a few
          // pages at the end of the tables; the rows are folded into the
          // rollups about once a second, many reports to a rollup row. A
          // read adds the rows still here to what the rollups say, in the
          // same snapshot, so every report counts once, before its fold or
          // after it.
          "CREATE TABLE pending_counts ("
          " detected_at BIGINT NOT NULL, area TEXT NOT NULL, city TEXT NOT NULL,"
          " store_number TEXT NOT NULL, store_name TEXT NOT NULL, model TEXT NOT NULL,"
          " color TEXT NOT NULL, capacity TEXT NOT NULL, group_key BIGINT NOT NULL)",
      },
      {
          // Where write transactions exclude each other, an event is its
          // own pending count: the events' table numbers its rows in the
          // order they are written, never reusing a number, and the events
          // numbered above folded_events.through are those not folded yet.
          // A report's transaction then writes one row at the end of the
          // table and its place in the index of keys. The rows left pending
          // are folded first, as a start does; the events then move into
          // the numbered table, all of them folded.
          "/* SQLite only */ INSERT INTO hour_counts (hour, area, city, model, color, capacity, n)"
          " SELECT detected_at - detected_at % 3600, area, city, model, color, capacity, COUNT(*)"
          " FROM pending_counts WHERE true GROUP BY 1, 2, 3, 4, 5, 6"
          " ON CONFLICT (area, hour, model, color, capacity, city)"
          " DO UPDATE SET n = hour_counts.n + excluded.n",
          "/* SQLite only */ INSERT INTO hour_products (hour, model, color, capacity, n)"
          " SELECT detected_at - detected_at % 3600, model, color, capacity, COUNT(*)"
          " FROM pending_counts WHERE true GROUP BY 1, 2, 3, 4"
          " ON CONFLICT (hour, model, color, capacity)"
          " DO UPDATE SET n = hour_products.n + excluded.n",
          "/* SQLite only */ INSERT INTO hour_groups (hour, group_key, n, last_at, minutes)"
          " SELECT detected_at - detected_at % 3600, group_key, COUNT(*), MAX(detected_at),"
          " SUM(DISTINCT CAST(1 AS BIGINT) << CAST(detected_at % 3600 / 60 AS INTEGER))"
          " FROM pending_counts WHERE true GROUP BY 1, 2"
          " ON CONFLICT (hour, group_key) DO UPDATE SET n = hour_groups.n + excluded.n,"
          " last_at = CASE WHEN excluded.last_at > hour_groups.last_at THEN excluded.last_at"
          " ELSE hour_groups.last_at END, minutes = hour_groups.minutes | excluded.minutes",
          "/* SQLite only */ INSERT INTO day_counts (day, area, city, store_number, store_name,"
          " model, color, capacity, n, last_at, group_key)"
          " SELECT (detected_at + 28800) / 86400, area, city, store_number, store_name, model,"
          " color, capacity, COUNT(*), MAX(detected_at), MAX(group_key)"
          " FROM pending_counts WHERE true GROUP BY 1, 2, 3, 4, 5, 6, 7, 8"
          " ON CONFLICT (day, area, city, store_number, store_name, model, color, capacity)"
          " DO UPDATE SET n = day_counts.n + excluded.n, last_at = CASE WHEN"
          " excluded.last_at > day_counts.last_at THEN excluded.last_at ELSE"
          " day_counts.last_at END, group_key = excluded.group_key",
          "/* SQLite only */ DROP TABLE pending_counts",
          "/* SQLite only */ CREATE TABLE events_new (id INTEGER PRIMARY KEY AUTOINCREMENT,"
          " minute BIGINT NOT NULL, area TEXT NOT NULL, store_number TEXT NOT NULL,"
          " sku TEXT NOT NULL, detected_at BIGINT NOT NULL, province TEXT NOT NULL,"
          " city TEXT NOT NULL, store_name TEXT NOT NULL, model TEXT NOT NULL,"
          " capacity TEXT NOT NULL, color TEXT NOT NULL, group_key BIGINT)",
          "/* SQLite only */ INSERT INTO events_new (minute, area, store_number, sku, detected_at,"
          " province, city, store_name, model, capacity, color, group_key)"
          " SELECT minute, area, store_number, sku, detected_at, province, city, store_name,"
          " model, capacity, color, group_key FROM events ORDER BY detected_at",
          "/* SQLite only */ DROP TABLE events",
          "/* SQLite only */ ALTER TABLE events_new RENAME TO events",
          "/* SQLite only */ CREATE UNIQUE INDEX events_key ON events"
          " (minute, area, store_number, sku)",
          "/* SQLite only */ CREATE INDEX events_window ON events (detected_at, group_key)",
          "/* SQLite only */ CREATE TABLE folded_events (through BIGINT NOT NULL)",
          "/* SQLite only */ INSERT INTO folded_events (through)"
          " SELECT COALESCE(MAX(id), 0) FROM events",
      },
  };
  return kMigrations;
}

inline constexpr std::string_view kClustered = " WITHOUT ROWID";
inline constexpr std::string_view kOnlySqlite = "/* SQLite only */ ";

inline constexpr std::string_view kCreateVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)";
inline constexpr std::string_view kReadVersion = "SELECT MAX(version) FROM schema_version";
inline constexpr std::string_view kWriteVersion =
    "INSERT INTO schema_version (version) VALUES ($1)";

// $1 minute, $2 area, $3 store_number, $4 sku, $5 detected_at, $6 province,
// $7 city, $8 store_name, $9 model, $10 capacity, $11 color, $12 group_key.
inline constexpr std::string_view kInsertEvent =
    "INSERT INTO events (minute, area, store_number, sku, detected_at, province, city,"
    " store_name, model, capacity, color, group_key)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) ON CONFLICT DO NOTHING";
// $1 hour, $2 area, $3 city, $4 model, $5 color, $6 capacity.
inline constexpr std::string_view kCountHour =
    "INSERT INTO hour_counts (hour, area, city, model, color, capacity, n)"
    " VALUES ($1, $2, $3, $4, $5, $6, 1)"
    " ON CONFLICT (area, hour, model, color, capacity, city) DO UPDATE SET n = hour_counts.n + 1";
// $1 day, $2 area, $3 city, $4 store_number, $5 store_name, $6 model,
// $7 color, $8 capacity, $9 detected_at, $10 group_key.
inline constexpr std::string_view kCountDay =
    "INSERT INTO day_counts (day, area, city, store_number, store_name, model, color, capacity,"
    " n, last_at, group_key) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, 1, $9, $10)"
    " ON CONFLICT (day, area, city, store_number, store_name, model, color, capacity)"
    " DO UPDATE SET n = day_counts.n + 1, last_at = CASE WHEN excluded.last_at >"
    " day_counts.last_at THEN excluded.last_at ELSE day_counts.last_at END,"
    " group_key = excluded.group_key";

// $1 hour, $2 group_key, $3 detected_at, $4 the bit of its minute.
inline constexpr std::string_view kCountHourGroup =
    "INSERT INTO hour_groups (hour, group_key, n, last_at, minutes) VALUES ($1, $2, 1, $3, $4)"
    " ON CONFLICT (hour, group_key) DO UPDATE SET n = hour_groups.n + 1, last_at = CASE WHEN"
    " excluded.last_at > hour_groups.last_at THEN excluded.last_at ELSE hour_groups.last_at END,"
    " minutes = hour_groups.minutes | excluded.minutes";

// $1 hour, $2 model, $3 color, $4 capacity.
inline constexpr std::string_view kCountHourProduct =
    "INSERT INTO hour_products (hour, model, color, capacity, n) VALUES ($1, $2, $3, $4, 1)"
    " ON CONFLICT (hour, model, color, capacity) DO UPDATE SET n = hour_products.n + 1";

// The counts not yet in the rollups: read beside them, or taken to be
// folded into them. Where write transactions exclude each other they are
// the events not folded yet, and a fold moves the mark past them.
inline constexpr std::string_view kReadPendingEvents =
    "SELECT detected_at, area, city, store_number, store_name, model, color, capacity, group_key"
    " FROM events WHERE id > (SELECT through FROM folded_events)";
inline constexpr std::string_view kFoldEvents =
    "UPDATE folded_events SET through = MAX(through, COALESCE((SELECT MAX(id) FROM events), 0))";
inline constexpr std::string_view kReadPending =
    "SELECT detected_at, area, city, store_number, store_name, model, color, capacity, group_key"
    " FROM pending_counts";
inline constexpr std::string_view kTakePending =
    "DELETE FROM pending_counts RETURNING detected_at, area, city, store_number, store_name,"
    " model, color, capacity, group_key";

#define TINGCHAO_STATS_FILTERS(a, m, cap, col, city)                                    \
  " AND ($" #a " = '' OR area = $" #a ") AND ($" #m " = '' OR model = $" #m             \
  ")"                                                                                   \
  " AND ($" #cap " = '' OR capacity = $" #cap ") AND ($" #col " = '' OR color = $" #col \
  ") AND ($" #city " = '' OR city = $" #city ")"

// Filters are $3 area, $4 model, $5 capacity, $6 color, $7 city, after the
// range in $1 and $2.
// A day's hours: from hour_products when neither area nor city is chosen,
// else from hour_counts through the index of the chosen city or area.
inline constexpr std::string_view kDayHoursAll =
    "SELECT hour, model, color, capacity, n FROM hour_products"
    " WHERE hour >= $1 AND hour < $2 AND ($4 = '' OR model = $4)"
    " AND ($5 = '' OR capacity = $5) AND ($6 = '' OR color = $6)";
inline constexpr std::string_view kDayHoursInCity =
    "SELECT hour, model, color, capacity, SUM(n) FROM hour_counts"
    " WHERE city = $7 AND hour >= $1 AND hour < $2" TINGCHAO_STATS_FILTERS(
        3, 4, 5, 6, 7) " GROUP BY hour, model, color, capacity";
inline constexpr std::string_view kDayHoursInArea =
    "SELECT hour, model, color, capacity, SUM(n) FROM hour_counts"
    " WHERE area = $3 AND hour >= $1 AND hour < $2" TINGCHAO_STATS_FILTERS(
        3, 4, 5, 6, 7) " GROUP BY hour, model, color, capacity";
// The day's rollup whole, read once: the options come from every row, the
// stores from the rows the filters let through (chosen by the caller), so
// the day needs one pass and no grouping in the database.
inline constexpr std::string_view kDayRows =
    "SELECT area, city, store_number, store_name, model, color, capacity, n, last_at"
    " FROM day_counts WHERE day = $1";
// A window of time, counted per hour and group by the caller: whole hours
// and whole minutes from the hours' rollups, the minutes the window cuts
// from the events' times and group numbers through the covering index (a
// grouping in the database sorts every row; counting them as they come
// does not); then the groups' texts from the rollups of the window's days,
// $1 to $2.
inline constexpr std::string_view kHourGroups =
    "SELECT group_key, n, last_at, minutes FROM hour_groups WHERE hour = $1";
inline constexpr std::string_view kWindowKeys =
    "SELECT detected_at, group_key FROM events WHERE detected_at >= $1 AND detected_at < $2";
inline constexpr std::string_view kAnyEvent =
    "SELECT 1 FROM events WHERE detected_at >= $1 AND detected_at < $2 LIMIT 1";
// The time of the latest event without a group number, if any.
inline constexpr std::string_view kUnkeyedUntil = "SELECT until FROM unkeyed_events";
inline constexpr std::string_view kGroupTexts =
    "SELECT group_key, area, city, store_number, store_name, model, color, capacity"
    " FROM day_counts WHERE day >= $1 AND day <= $2";
// The same window by the events' texts, for events written before group
// numbers were kept.
inline constexpr std::string_view kWindowEvents =
    "SELECT detected_at, area, city, store_number, store_name, model, color, capacity"
    " FROM events WHERE detected_at >= $1 AND detected_at < $2" TINGCHAO_STATS_FILTERS(3, 4, 5, 6,
                                                                                       7);
#undef TINGCHAO_STATS_FILTERS

inline constexpr std::string_view kLatest = "SELECT MAX(detected_at) FROM events";

// $1 cutoff (Unix seconds), $2 the Beijing day of the cutoff.
inline constexpr std::string_view kDeleteEvents = "DELETE FROM events WHERE detected_at < $1";
inline constexpr std::string_view kDeleteHours = "DELETE FROM hour_counts WHERE hour + 3600 <= $1";
inline constexpr std::string_view kDeleteHourProducts =
    "DELETE FROM hour_products WHERE hour + 3600 <= $1";
inline constexpr std::string_view kDeleteHourGroups =
    "DELETE FROM hour_groups WHERE hour + 3600 <= $1";
inline constexpr std::string_view kDeleteDays = "DELETE FROM day_counts WHERE day < $1";
inline constexpr std::string_view kDeletePending =
    "DELETE FROM pending_counts WHERE detected_at < $1";

}  // namespace tingchao::stats::sql
