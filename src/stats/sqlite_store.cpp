// The SQLite engine: one database file in WAL mode, so statistics queries
// read while a report is written. Writers take the file's write lock at the
// start of their transaction (BEGIN IMMEDIATE) and wait for it up to the busy
// time-out instead of failing halfway. The log is copied into the database
// file by a thread of its own (see Checkpointer), never by a commit.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/sync.h"
#include "stats/sql_store.h"
#include "stats/sqlite_log_vfs.h"

namespace tingchao::stats {
namespace {

class SqliteRow final : public SqlRow {
 public:
  explicit SqliteRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool isNull(int col) const override { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int64_t int64(int col) const override { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) const override { return std::string(view(col)); }
  std::string_view view(int col) const override {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string_view();
  }

 private:
  sqlite3_stmt* stmt_;
};

// Copies the write-ahead log into the database file on a thread of its own
// connection: once the log holds kFrames pages, and a second after the
// last write. A commit then never waits for the copy and
// its file syncs, which SQLite would otherwise run inside the commit that
// crossed its threshold, with every report behind it waiting. Off the
// commits' path the threshold can be four times SQLite's: a rollup page
// written by many reports is copied once for all of them.
//
// The copy is passive first: it never waits for readers or writers. But a
// writer starts the log afresh only when, at the start of its transaction,
// the copy had reached the log's end; under a steady stream of commits it
// never has, and the log would grow without end. So when the log still
// holds kFrames pages after the passive copy, a restarting copy follows: it
// holds the writers off for the few pages written meanwhile and lets the
// next one start the log at its beginning. Writers wait for it to finish
// before they start a transaction (beforeWrite), or they would take the
// write lock it waits for again and again. It starts once the transaction
// that was writing has ended (afterWrite), so it takes the write lock at
// once: were it to find it held, SQLite's busy handler would sleep a
// millisecond or more, every writer held off meanwhile. And the writers
// wait only for the pages written during the last passive copy: a copy of
// the whole log takes tens of milliseconds, in which the writers add
// nearly as many pages again, so passive copies are repeated (kPasses at
// most) until one finds no more than kRestartTail new pages. When readers
// keep it from the restart (it waits for them kRestartWaitMs at most), the
// next try comes once the log has grown by another kFrames pages, or a
// second after the last write.
class Checkpointer {
 public:
  static constexpr int kFrames = 4000;
  static constexpr int kRestartWaitMs = 100;
  static constexpr int kPasses = 4;
  static constexpr int kRestartTail = 256;

  explicit Checkpointer(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~Checkpointer() {
    {
      MutexLock lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Called before a write transaction begins: waits while a restarting copy
  // runs.
  // The analysis does not follow a std::unique_lock of a Mutex.
  void beforeWrite() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<Mutex> lock(mu_);
    while (restarting_) writers_.wait(lock);
    ++writing_;
  }

  // Called once a transaction begun after beforeWrite has ended, whether
  // committed, rolled back or never begun.
  void afterWrite() {
    bool last = false;
    {
      MutexLock lock(mu_);
      last = --writing_ == 0 && restarting_;
    }
    if (last) writers_.notify_all();
  }

  // Installed as the connections' log hook, which also turns off SQLite's
  // own checkpoints on commit: called after each commit with the pages the
  // log holds.
  static int onCommit(void* self, sqlite3*, const char*, int frames) {
    auto* c = static_cast<Checkpointer*>(self);
    bool wake = false;
    {
      MutexLock lock(c->mu_);
      c->written_ = true;
      if (frames < c->lastFrames_) c->nextAt_ = kFrames;  // the log started afresh
      c->lastFrames_ = frames;
      wake = frames >= c->nextAt_;
      c->due_ = c->due_ || wake;
    }
    if (wake) c->cv_.notify_one();
    return SQLITE_OK;
  }

 private:
  void run() NO_THREAD_SAFETY_ANALYSIS {
    sqlite3* db = nullptr;
    std::unique_lock<Mutex> lock(mu_);
    while (!stop_) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!stop_ && !due_ && cv_.wait_until(lock, until) == std::cv_status::no_timeout) {
      }
      if (!written_) continue;
      written_ = due_ = false;
      lock.unlock();
      // A new connection finds the log at its first read; until then a
      // checkpoint sees no log to copy.
      if (!db) db = openForCopies();
      int next = kFrames;
      bool restarted = false;
      if (db) {
        int log = 0;
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, nullptr);
        for (int pass = 1, fresh = log; pass < kPasses && log >= kFrames && fresh > kRestartTail;
             ++pass) {
          const int before = log;
          sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, nullptr);
          fresh = log - before;
        }
        if (log >= kFrames) {
          setRestarting(true);
          waitForWriters();
          const int rc =
              sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
          setRestarting(false);
          restarted = rc == SQLITE_OK;
          if (!restarted) next = log + kFrames;
        }
      }
      lock.lock();
      nextAt_ = next;
      // The commits made during the copies asked for another, but the
      // restart took their pages too: the log starts afresh at the next
      // transaction, and another restart now would only hold the writers.
      if (restarted) due_ = false;
    }
    lock.unlock();
    sqlite3_close_v2(db);
  }

  // Waits until no transaction of this process's writers is open.
  void waitForWriters() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<Mutex> lock(mu_);
    while (writing_ > 0) writers_.wait(lock);
  }

  void setRestarting(bool on) {
    {
      MutexLock lock(mu_);
      restarting_ = on;
    }
    if (!on) writers_.notify_all();
  }

  // The copying thread's own connection; null when it cannot be opened now.
  sqlite3* openForCopies() const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        logGatheringVfs()) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db);
      return nullptr;
    }
    sqlite3_busy_timeout(db, kRestartWaitMs);
    return db;
  }

  const std::string path_;
  Mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable_any writers_;  // restarting_ went off, or writing_ reached 0
  bool stop_ GUARDED_BY(mu_) = false;
  bool restarting_ GUARDED_BY(mu_) = false;  // a restarting copy runs
  int writing_ GUARDED_BY(mu_) = 0;          // write transactions open
  bool due_ GUARDED_BY(mu_) = false;         // the log reached nextAt_
  bool written_ GUARDED_BY(mu_) = false;     // a commit since the last copy
  int nextAt_ GUARDED_BY(mu_) = kFrames;     // the log's size that makes a copy due
  int lastFrames_ GUARDED_BY(mu_) = 0;       // the log's size at the last commit
  std::thread thread_;                       // last: starts once the rest is ready
};

class SqliteConn final : public SqlConn {
 public:
  SqliteConn(sqlite3* db, std::shared_ptr<Checkpointer> checkpointer)
      : db_(db), checkpointer_(std::move(checkpointer)) {
    sqlite3_wal_hook(db_, &Checkpointer::onCommit, checkpointer_.get());
  }
  ~SqliteConn() override {
    for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
    sqlite3_close_v2(db_);
    if (writing_) checkpointer_->afterWrite();
  }

  Result<int64_t> exec(std::string_view sql, const std::vector<SqlParam>& params) override {
    auto stmt = prepare(sql, params);
    if (!stmt) {
      noteEnd();
      return stmt.error();
    }
    int rc;
    while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    }
    sqlite3_reset(*stmt);
    noteEnd();
    if (rc != SQLITE_DONE) return fail("write");
    return static_cast<int64_t>(sqlite3_changes(db_));
  }

  Status query(std::string_view sql, const std::vector<SqlParam>& params,
               const std::function<void(const SqlRow&)>& row) override {
    auto stmt = prepare(sql, params);
    if (!stmt) {
      noteEnd();
      return stmt.error();
    }
    SqliteRow current(*stmt);
    int rc;
    while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) row(current);
    sqlite3_reset(*stmt);
    noteEnd();
    if (rc != SQLITE_DONE) return fail("read");
    return {};
  }

  Status begin() override {
    checkpointer_->beforeWrite();
    writing_ = true;
    auto s = exec("BEGIN IMMEDIATE", {});
    if (!s) return s.error();
    return {};
  }

  // BEGIN IMMEDIATE takes the database's one write lock.
  bool writesAlone() const override { return true; }

  // A deferred transaction reads one snapshot from its first read on.
  Status beginSnapshot() override {
    auto s = exec("BEGIN", {});
    if (!s) return s.error();
    return {};
  }

 private:
  // A prepared statement and, for each parameter $N, its index in the
  // statement (0 when it does not use $N), looked up once: by name each
  // time, a statement of many rows would cost the square of its size.
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    std::vector<int> indexes;
  };

  // A cached prepared statement with `params` bound by their names ($1...).
  Result<sqlite3_stmt*> prepare(std::string_view sql, const std::vector<SqlParam>& params) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      Cached c;
      if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                             SQLITE_PREPARE_PERSISTENT, &c.stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(c.stmt);
        return fail("prepare");
      }
      for (int i = 1, n = sqlite3_bind_parameter_count(c.stmt); i <= n; ++i) {
        const char* name = sqlite3_bind_parameter_name(c.stmt, i);
        if (!name || name[0] != '$') continue;
        const size_t number = std::strtoul(name + 1, nullptr, 10);
        if (number == 0) continue;
        if (c.indexes.size() < number) c.indexes.resize(number, 0);
        c.indexes[number - 1] = i;
      }
      it = cache_.emplace(std::string(sql), std::move(c)).first;
    }
    sqlite3_stmt* stmt = it->second.stmt;
    const std::vector<int>& indexes = it->second.indexes;
    sqlite3_clear_bindings(stmt);
    for (size_t i = 0; i < params.size(); ++i) {
      const int index = i < indexes.size() ? indexes[i] : 0;
      if (index == 0) continue;  // the statement does not use this parameter
      const SqlParam& p = params[i];
      // The texts outlive the statement's run (exec and query step it to
      // the end before they return) and are bound anew before the next, so
      // SQLite reads them where they are rather than from a copy.
      int rc = p.isInt ? sqlite3_bind_int64(stmt, index, p.i)
                       : sqlite3_bind_text(stmt, index, p.s.data(), static_cast<int>(p.s.size()),
                                           SQLITE_STATIC);
      if (rc != SQLITE_OK) return fail("bind");
    }
    return stmt;
  }

  // Tells the copier when the write transaction ended: by COMMIT, by
  // ROLLBACK, by SQLite itself on an error, or by a BEGIN that failed.
  void noteEnd() {
    if (writing_ && sqlite3_get_autocommit(db_)) {
      writing_ = false;
      checkpointer_->afterWrite();
    }
  }

  Error fail(std::string_view what) const {
    return storageError("sqlite", what, sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  std::shared_ptr<Checkpointer> checkpointer_;
  std::map<std::string, Cached, std::less<>> cache_;
  bool writing_ = false;  // between begin() and the end of its transaction
};

// A locked database is waited for as long as a PostgreSQL statement may run.
Result<std::unique_ptr<SqlConn>> openConnection(const std::string& path,
                                                std::shared_ptr<Checkpointer> checkpointer,
                                                int busyTimeoutMs) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           logGatheringVfs());
  if (rc != SQLITE_OK) {
    Error e = storageError("sqlite", "open " + path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return e;
  }
  sqlite3_busy_timeout(db, busyTimeoutMs);
  auto conn = std::make_unique<SqliteConn>(db, std::move(checkpointer));
  // WAL: readers do not wait for the writer. NORMAL synchronisation in WAL
  // mode keeps the database consistent after a crash; a power cut may lose
  // the last reports, which clients do not resend anyway.
  // Reads map the file, up to 2 GiB of it (the most SQLite maps), so they
  // cost no system call; the page cache keeps SQLite's default size of
  // 2 MiB and holds little more than pages read from the log and pages being
  // written. It is kept small on purpose: a page split numbers a page past
  // the file's end for a moment, and the commit after it then walks the
  // whole cache to drop such pages. With 32 MiB that walk took a tenth of
  // the writer's time under a stream of reports. Temporary data in
  // memory: a statement of many rows keeps the pages it may have to undo
  // there rather than in a file written for every batch of reports.
  // Deleted rows are overwritten only within pages written anyway: a build
  // that overwrites by default also zeroes every page a delete frees, and
  // each fold frees the pages of all the counts it moved, which is most of
  // what reaches the log.
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                             "PRAGMA cache_size = -2048", "PRAGMA mmap_size = 2147418112",
                             "PRAGMA temp_store = MEMORY", "PRAGMA secure_delete = FAST"}) {
    auto s = conn->query(pragma, {}, [](const SqlRow&) {});
    if (!s) return s.error();
  }
  return std::unique_ptr<SqlConn>(std::move(conn));
}

}  // namespace

Result<std::unique_ptr<StatsStore>> openSqliteStore(const std::string& path, int poolSize,
                                                    const StoreWaits& waits) {
  if (path.empty()) return Error("sqlite: no database file given");
  if (std::string dir = dirName(path); !dir.empty() && dir != ".") {
    if (auto s = makeDirs(dir, 0700); !s) return s.error();
  }
  auto checkpointer = std::make_shared<Checkpointer>(path);
  auto store = std::make_unique<SqlStatsStore>(
      "sqlite",
      [path, checkpointer, busy = static_cast<int>(waits.statement.count())] {
        return openConnection(path, checkpointer, busy);
      },
      poolSize, waits);
  if (auto s = store->migrate(); !s) return s.error();
  return std::unique_ptr<StatsStore>(std::move(store));
}

}  // namespace tingchao::stats
