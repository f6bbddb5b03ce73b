/*
 * Chooses a storage engine by the prefix of a connection string, and builds the SQLite connection
 * string for the user's data directory; input it cannot use comes back as an Error.
 */
#include "stats/storage.h"

#include <cstdlib>

#include "base/files.h"
#include "base/text.h"

namespace tingchao::stats {

Result<std::string> defaultDatabase() {
  std::string data;
  // A relative XDG_DATA_HOME counts as unset, so HOME decides then.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    data = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    data = joinPath(home, ".local/share");
  } else {
    return Error("neither XDG_DATA_HOME nor HOME is set: give the database with --db");
  }
  return "sqlite:" + joinPath(joinPath(data, "Corvanto"), "tingchao-stats.db");
}

Result<std::unique_ptr<StatsStore>> openStatsStore(const std::string& connection, int poolSize,
                                                   const StoreWaits& waits) {
  if (startsWith(connection, "sqlite:")) {
    // Drops the 7 characters of "sqlite:", so "sqlite:/a/b.db" opens "/a/b.db"; PostgreSQL gets
    // its URI whole.
    return openSqliteStore(connection.substr(7), poolSize, waits);
  }
  if (startsWith(connection, "postgresql://") || startsWith(connection, "postgres://")) {
    return openPostgresStore(connection, poolSize, waits);
  }
  return Error("unknown database: expected sqlite:PATH or postgresql://...");
}

}  // namespace tingchao::stats
