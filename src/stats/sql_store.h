// The storage logic shared by both engines, written once over a small
// connection interface that each engine implements (sqlite_store.cpp,
// postgres_store.cpp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "stats/storage.h"

namespace tingchao::stats {

// A bound parameter: a 64-bit integer or a text.
struct SqlParam {
  SqlParam(int64_t v) : isInt(true), i(v) {}              // NOLINT: implicit by design
  SqlParam(std::string_view v) : isInt(false), s(v) {}    // NOLINT
  SqlParam(const std::string& v) : isInt(false), s(v) {}  // NOLINT
  bool isInt;
  int64_t i = 0;
  std::string_view s;
};

// One row of a result, read by column index.
class SqlRow {
 public:
  virtual ~SqlRow() = default;
  virtual bool isNull(int col) const = 0;
  virtual int64_t int64(int col) const = 0;
  virtual std::string text(int col) const = 0;
  // The text of `col` without a copy: valid until the next row.
  virtual std::string_view view(int col) const = 0;
};

// One open connection. Used by one thread at a time (the pool hands it out).
class SqlConn {
 public:
  virtual ~SqlConn() = default;
  // Runs a statement; returns the number of rows it changed.
  virtual Result<int64_t> exec(std::string_view sql, const std::vector<SqlParam>& params) = 0;
  // Runs a query and calls `row` for each row of its result.
  virtual Status query(std::string_view sql, const std::vector<SqlParam>& params,
                       const std::function<void(const SqlRow&)>& row) = 0;
  // Opens a transaction that writes (SQLite takes the write lock at once).
  virtual Status begin() = 0;
  // Opens a transaction that only reads, all of it from one snapshot of the
  // database.
  virtual Status beginSnapshot() = 0;
  // A statement of the schema as this engine runs it; empty when this
  // engine leaves it out.
  virtual std::string schemaStatement(std::string_view statement) const {
    return std::string(statement);
  }
  // Serialises schema migrations between processes sharing the database;
  // called inside the migration's transaction. The migration's statements
  // then run without the per-statement time-out.
  virtual Status lockSchema() { return {}; }
  // Lifts the per-statement time-out for the rest of the transaction, for
  // work that is long by nature and runs off any request (retention).
  virtual Status unboundedStatements() { return {}; }
  // True once the connection is unusable (the server went away); the pool
  // then drops it and opens a new one.
  virtual bool broken() const { return false; }
};

using SqlConnFactory = std::function<Result<std::unique_ptr<SqlConn>>()>;

// The StatsStore of both engines: a pool of connections from `factory`.
class SqlStatsStore : public StatsStore {
 public:
  // `writers` bounds the transactions of reports written at the same time,
  // each on a connection of its own (see addReport).
  SqlStatsStore(std::string engine, SqlConnFactory factory, int poolSize,
                const StoreWaits& waits = {}, int writers = 1);
  ~SqlStatsStore() override;

  // Creates or migrates the schema. Called once before use.
  Status migrate();

  Result<bool> addReport(const Report& report) override;
  Result<int64_t> addReports(const std::vector<Report>& reports) override;
  Result<StatsRows> query(const StatsSelection& selection) override;
  Result<int64_t> deleteBefore(int64_t cutoff) override;
  Status ping() override;
  std::string engine() const override { return engine_; }

 private:
  class Lease;
  Result<Lease> acquire();
  void release(std::unique_ptr<SqlConn> conn);
  // Runs `fn` on a pooled connection; when the connection broke on the way,
  // runs it once more on a fresh one. Safe for writes because a repeated
  // report is a duplicate and changes nothing.
  template <class T>
  Result<T> withConn(const std::function<Result<T>(SqlConn&)>& fn);
  // The rows of one statistics answer, read on `conn`.
  static Result<StatsRows> queryRows(SqlConn& conn, const StatsSelection& selection);

  // Runs `fn` on `writer`, a connection kept for the group commit (opened
  // when needed, and once more when it broke on the way). Only the thread
  // that holds a turn to write uses it. With one turn (SQLite) one
  // connection writes, so no other one's commits make it drop its page
  // cache.
  template <class T>
  Result<T> withWriter(std::unique_ptr<SqlConn>& writer,
                       const std::function<Result<T>(SqlConn&)>& fn);

  // A report waiting for the group commit, and its outcome once written
  // (set and read under writeMu_).
  struct Pending {
    const Report* report;
    std::optional<Result<bool>> outcome;
    bool taken = false;  // into a batch being written
  };
  // Writes `batch` in one transaction and sets every outcome. When that
  // transaction fails, each report is written in a transaction of its own,
  // so one report's failure is never another's.
  void writeBatch(const std::vector<Pending*>& batch, std::unique_ptr<SqlConn>& writer);

  // Group commit: a report that arrives while every turn to write is taken
  // waits, and the next writer takes every waiting report (up to kMaxBatch)
  // into one transaction. One writer at a time is all SQLite allows anyway;
  // PostgreSQL runs a few, so one batch's statements run while another's
  // commit reaches the disk (their rollup rows are locked in the order of
  // their keys, so they never wait for each other in a circle). The waiting
  // time is the commit the report would have waited for.
  static constexpr size_t kMaxBatch = 64;
  static constexpr size_t kGatherTurns = 8;
  Mutex writeMu_;
  std::condition_variable_any writeCv_;
  const int maxWriters_;
  std::vector<Pending*> waiting_ GUARDED_BY(writeMu_);
  int writing_ GUARDED_BY(writeMu_) = 0;  // turns to write taken
  // The writers' connections not in use; a turn takes one (or opens one).
  std::vector<std::unique_ptr<SqlConn>> writers_ GUARDED_BY(writeMu_);

  std::string engine_;
  SqlConnFactory factory_;
  int poolSize_;
  StoreWaits waits_;
  Mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::unique_ptr<SqlConn>> idle_ GUARDED_BY(mu_);
  int open_ GUARDED_BY(mu_) = 0;  // leased + idle
};

// The error of a failed database call: kind errStorageUnavailable, text
// "<engine>: <what>: <detail>".
Error storageError(std::string_view engine, std::string_view what, std::string_view detail);

}  // namespace tingchao::stats
