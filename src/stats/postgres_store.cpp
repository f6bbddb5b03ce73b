// The PostgreSQL engine (libpq): for a deployment shared by many users or by
// several service instances behind a load balancer. Statements are prepared
// once per connection; a connection the server dropped is discarded by the
// pool and replaced by a new one on the next request.
#include <libpq-fe.h>

#include <cstdlib>
#include <map>

#include "stats/schema.h"
#include "stats/sql_store.h"

namespace tingchao::stats {
namespace {

// Any number, the same in every instance: the migration lock's key.
constexpr const char* kSchemaLockKey = "7261726973";
// Held by the instance folding the pending counts into the rollups.
constexpr const char* kFoldLockKey = "7261726974";
constexpr const char* kConnectTimeoutSeconds = "5";
// Batches of reports written at the same time: while one commit waits for
// the disk, the next batch's statements run.
constexpr int kWriters = 2;

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

class PgRow final : public SqlRow {
 public:
  PgRow(const PGresult* res, int row) : res_(res), row_(row) {}
  bool isNull(int col) const override { return PQgetisnull(res_, row_, col) != 0; }
  int64_t int64(int col) const override {
    return std::strtoll(PQgetvalue(res_, row_, col), nullptr, 10);
  }
  std::string text(int col) const override { return std::string(view(col)); }
  std::string_view view(int col) const override {
    return std::string_view(PQgetvalue(res_, row_, col),
                            static_cast<size_t>(PQgetlength(res_, row_, col)));
  }

 private:
  const PGresult* res_;
  int row_;
};

class PgConn final : public SqlConn {
 public:
  explicit PgConn(PGconn* conn) : conn_(conn) {}
  ~PgConn() override { PQfinish(conn_); }

  Result<int64_t> exec(std::string_view sql, const std::vector<SqlParam>& params) override {
    auto res = run(sql, params);
    if (!res) return res.error();
    const char* tuples = PQcmdTuples(res->get());
    return static_cast<int64_t>(tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0);
  }

  Status query(std::string_view sql, const std::vector<SqlParam>& params,
               const std::function<void(const SqlRow&)>& row) override {
    auto res = run(sql, params);
    if (!res) return res.error();
    const int n = PQntuples(res->get());
    for (int i = 0; i < n; ++i) row(PgRow(res->get(), i));
    return {};
  }

  Status begin() override {
    auto s = exec("BEGIN", {});
    if (!s) return s.error();
    return {};
  }

  Status beginSnapshot() override {
    auto s = exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {});
    if (!s) return s.error();
    return {};
  }

  std::string schemaStatement(std::string_view statement) const override {
    if (statement.starts_with(sql::kOnlySqlite)) return {};
    std::string text(statement);
    for (size_t at; (at = text.find(sql::kClustered)) != std::string::npos;) {
      text.erase(at, sql::kClustered.size());
    }
    return text;
  }

  Status lockSchema() override {
    if (auto s = unboundedStatements(); !s) return s;
    std::string sql = std::string("SELECT pg_advisory_xact_lock(") + kSchemaLockKey + ")";
    return query(sql, {}, [](const SqlRow&) {});
  }

  Result<bool> tryLockFold() override {
    bool ours = false;
    auto s = query(std::string("SELECT CASE WHEN pg_try_advisory_xact_lock(") + kFoldLockKey +
                       ") THEN 1 ELSE 0 END",
                   {}, [&](const SqlRow& row) { ours = row.int64(0) == 1; });
    if (!s) return s.error();
    return ours;
  }

  Status unboundedStatements() override {
    // A utility statement: run as it is, never prepared.
    PgResult res(PQexec(conn_, "SET LOCAL statement_timeout = 0"));
    if (!res || PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
      return storageError("postgresql", "statement", PQerrorMessage(conn_));
    }
    return {};
  }

  bool broken() const override { return PQstatus(conn_) != CONNECTION_OK; }

 private:
  Result<PgResult> run(std::string_view sql, const std::vector<SqlParam>& params) {
    auto name = prepared(sql, params);
    if (!name) return name.error();
    std::vector<std::string> ints;
    ints.reserve(params.size());
    std::vector<std::string> texts;
    texts.reserve(params.size());
    std::vector<const char*> values;
    for (const SqlParam& p : params) {
      if (p.isInt) {
        ints.push_back(std::to_string(p.i));
        values.push_back(ints.back().c_str());
      } else {
        texts.emplace_back(p.s);  // libpq reads NUL-terminated text
        values.push_back(texts.back().c_str());
      }
    }
    PgResult res(PQexecPrepared(conn_, name->c_str(), static_cast<int>(values.size()),
                                values.data(), nullptr, nullptr, 0));
    auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      return storageError("postgresql", "statement", PQerrorMessage(conn_));
    }
    return res;
  }

  // The name of the statement prepared for `sql` on this connection. The
  // parameters' types are given (bigint or text), so a statement need not
  // use every parameter it is handed.
  Result<std::string> prepared(std::string_view sql, const std::vector<SqlParam>& params) {
    auto it = names_.find(sql);
    if (it != names_.end()) return it->second;
    std::string name = "s" + std::to_string(names_.size());
    constexpr Oid kInt8 = 20, kText = 25;
    std::vector<Oid> types;
    for (const SqlParam& p : params) types.push_back(p.isInt ? kInt8 : kText);
    PgResult res(PQprepare(conn_, name.c_str(), std::string(sql).c_str(),
                           static_cast<int>(types.size()), types.data()));
    if (!res || PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
      return storageError("postgresql", "prepare", PQerrorMessage(conn_));
    }
    names_.emplace(std::string(sql), name);
    return name;
  }

  PGconn* conn_;
  std::map<std::string, std::string, std::less<>> names_;
};

Result<std::unique_ptr<SqlConn>> openConnection(const std::string& uri, const StoreWaits& waits) {
  // Time-outs of its own unless the address names them (the address's
  // values come later and win): a connection whose server stopped answering
  // fails within seconds.
  const char* keys[] = {
      "connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
      "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
  const char* values[] = {
      kConnectTimeoutSeconds, "1", "10", "5", "3", "15000", uri.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (conn == nullptr) return storageError("postgresql", "connect", "out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    Error e = storageError("postgresql", "connect", PQerrorMessage(conn));
    PQfinish(conn);
    return e;
  }
  // Notices (e.g. "relation already exists, skipping") are not errors.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // A statement or a lock that waits too long fails. Set for the session
  // (not as start-up options, which the address may carry its own of).
  const std::string bounds =
      "SET statement_timeout = " + std::to_string(waits.statement.count()) +
      "; SET lock_timeout = " + std::to_string(waits.lock.count()) +
      "; SET idle_in_transaction_session_timeout = " + std::to_string(waits.statement.count() * 4);
  PGresult* set = PQexec(conn, bounds.c_str());
  const bool ok = set && PQresultStatus(set) == PGRES_COMMAND_OK;
  PQclear(set);
  if (!ok) {
    Error e = storageError("postgresql", "connect", PQerrorMessage(conn));
    PQfinish(conn);
    return e;
  }
  return std::unique_ptr<SqlConn>(std::make_unique<PgConn>(conn));
}

}  // namespace

Result<std::unique_ptr<StatsStore>> openPostgresStore(const std::string& uri, int poolSize,
                                                      const StoreWaits& waits) {
  auto store = std::make_unique<SqlStatsStore>(
      "postgresql", [uri, waits] { return openConnection(uri, waits); }, poolSize, waits, kWriters);
  if (auto s = store->migrate(); !s) return s.error();
  return std::unique_ptr<StatsStore>(std::move(store));
}

}  // namespace tingchao::stats
