// The storage logic shared by both engines, written once over a small
// connection interface that each engine implements (sqlite_store.cpp,
// postgres_store.cpp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
  // Inside a write transaction: takes the right to fold the pending counts
  // into the rollups until the transaction ends; false when another
  // connection holds it. An engine whose write transactions exclude each
  // other (SQLite) has it at once.
  virtual Result<bool> tryLockFold() { return true; }
  // True when no other connection writes while this one's write
  // transaction is open (SQLite): events then commit in the order they are
  // numbered, and those past a mark are the pending counts.
  virtual bool writesAlone() const { return false; }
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
  // `writers` threads of the store write the reports, each transaction on
  // the thread's own connection (see addReportAsync).
  SqlStatsStore(std::string engine, SqlConnFactory factory, int poolSize,
                const StoreWaits& waits = {}, int writers = 1);
  ~SqlStatsStore() override;

  // Creates or migrates the schema. Called once before use.
  Status migrate();

  Result<bool> addReport(const Report& report) override;
  void addReportAsync(Report report, std::function<void(Result<bool>)> done) override;
  Result<int64_t> addReports(const std::vector<Report>& reports) override;
  Result<StatsRows> query(const StatsSelection& selection) override;
  Result<int64_t> deleteBefore(int64_t cutoff) override;
  // Folds the pending counts into the rollups now, on a pooled connection
  // (the writing threads do it on their own about once a second, and the
  // store when it opens and closes). Returns how many reports were folded.
  Result<int64_t> foldPending();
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

  // Runs `fn` on `writer`, a writing thread's own connection (opened when
  // needed, and once more when it broke on the way). With one writing
  // thread (SQLite) one connection writes, so no other one's commits make
  // it drop its page cache.
  template <class T>
  Result<T> withWriter(std::unique_ptr<SqlConn>& writer,
                       const std::function<Result<T>(SqlConn&)>& fn);

  // A report waiting for the group commit, and whom to tell its outcome.
  struct Pending {
    Report report;
    std::function<void(Result<bool>)> done;
    // Still queued past it, the report is answered with an error.
    std::chrono::steady_clock::time_point deadline;
    std::optional<Result<bool>> outcome;  // set by the writing thread
  };
  using Batch = std::vector<std::unique_ptr<Pending>>;
  // Writes `batch` in one transaction and sets every outcome. When that
  // transaction fails, each report is written in a transaction of its own,
  // so one report's failure is never another's. Returns how many of its
  // reports were new.
  int64_t writeBatch(Batch& batch, std::unique_ptr<SqlConn>& writer);
  // A writing thread: takes every waiting report (up to kMaxBatch) into one
  // transaction, hands the batch to the answering thread, and goes on
  // while reports wait; folds the pending counts when they are due.
  void writeLoop();
  // Whether a writing thread should fold the pending counts now.
  bool foldDue(std::chrono::steady_clock::time_point now) const REQUIRES(writeMu_);
  // The answering thread: tells each written report its outcome, and each
  // report still queued at its deadline that the queue did not move.
  void answerLoop();

  // Group commit: reports queue with whom to tell; a few threads of the
  // store's own write them, each batch in one transaction, while the next
  // batch gathers, so the batch grows with the load, and a report waits for
  // at most the batch being written and its own. One writing thread is all
  // SQLite allows; PostgreSQL runs a few, so one batch's statements run
  // while another's commit reaches the disk. A thread of its own tells the
  // outcomes: each telling may wake a thread (tens of microseconds on a
  // busy machine), and the writer goes straight on to the next batch.
  static constexpr size_t kMaxBatch = 64;
  // A report's transaction writes its event (and, on PostgreSQL, a pending
  // count); the rollups' rows lie all over their tables, and a fold writes
  // each of them once for every report it adds up: the fewer the folds,
  // the more reports share each row. Folds come
  // `waits_.fold` after the first report since the last one, or after this
  // many reports (what a read adds up beside the rollups at most).
  static constexpr int64_t kFoldAt = 32768;
  Mutex writeMu_;
  std::condition_variable_any writeCv_;   // a report was queued, or stopping_ was set
  std::condition_variable_any answerCv_;  // a batch was written, a report queued, or stopping
  std::deque<std::unique_ptr<Pending>> waiting_ GUARDED_BY(writeMu_);
  std::deque<Batch> written_ GUARDED_BY(writeMu_);  // outcomes set, not yet told
  int idleWriters_ GUARDED_BY(writeMu_) = 0;
  bool answererIdle_ GUARDED_BY(writeMu_) = false;  // waits with no deadline
  bool stopping_ GUARDED_BY(writeMu_) = false;
  bool writersDone_ GUARDED_BY(writeMu_) = false;
  int64_t unfolded_ GUARDED_BY(writeMu_) = 0;  // written since the last fold began
  bool folding_ GUARDED_BY(writeMu_) = false;
  std::chrono::steady_clock::time_point nextFold_ GUARDED_BY(writeMu_){};
  std::vector<std::thread> writeThreads_;
  std::thread answerThread_;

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
