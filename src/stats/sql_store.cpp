#include "stats/sql_store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <deque>
#include <map>
#include <optional>
#include <semaphore>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "stats/schema.h"

namespace tingchao::stats {

Error storageError(std::string_view engine, std::string_view what, std::string_view detail) {
  std::string text = std::string(engine) + ": " + std::string(what);
  if (!detail.empty()) text += ": " + std::string(trimSpace(detail));
  return Error(errStorageUnavailable, std::move(text));
}

class SqlStatsStore::Lease {
 public:
  Lease(SqlStatsStore* store, std::unique_ptr<SqlConn> conn)
      : store_(store), conn_(std::move(conn)) {}
  Lease(Lease&& o) noexcept : store_(o.store_), conn_(std::move(o.conn_)) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (store_ != nullptr && conn_ != nullptr) store_->release(std::move(conn_));
  }
  SqlConn& operator*() { return *conn_; }

 private:
  SqlStatsStore* store_;
  std::unique_ptr<SqlConn> conn_;
};

SqlStatsStore::SqlStatsStore(std::string engine, SqlConnFactory factory, int poolSize,
                             const StoreWaits& waits, int writers)
    : engine_(std::move(engine)),
      factory_(std::move(factory)),
      poolSize_(poolSize > 0 ? poolSize : 1),
      waits_(waits) {
  for (int i = 0; i < std::max(writers, 1); ++i)
    writeThreads_.emplace_back([this] { writeLoop(); });
  answerThread_ = std::thread([this] { answerLoop(); });
}

// The analysis does not follow a std::unique_lock of a Mutex.
SqlStatsStore::~SqlStatsStore() NO_THREAD_SAFETY_ANALYSIS {
  {
    MutexLock lock(writeMu_);
    stopping_ = true;
    writeCv_.notify_all();
  }
  for (std::thread& t : writeThreads_) t.join();
  bool left = false;  // counts the writers left pending
  {
    MutexLock lock(writeMu_);
    writersDone_ = true;
    left = unfolded_ > 0;
    answerCv_.notify_all();
  }
  answerThread_.join();
  // What cannot be folded now (the database went away) is folded when the
  // store next opens; until then reads count it where it is.
  if (left) (void)foldPending();
  std::unique_lock<Mutex> lock(mu_);
  // Every lease refers to this store: wait for the last one to come back.
  while (open_ != static_cast<int>(idle_.size())) cv_.wait(lock);
  idle_.clear();
}

Result<SqlStatsStore::Lease> SqlStatsStore::acquire() NO_THREAD_SAFETY_ANALYSIS {
  {
    std::unique_lock<Mutex> lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + waits_.pool;
    while (idle_.empty() && open_ >= poolSize_) {
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
          open_ >= poolSize_) {
        return storageError(engine_, "connection pool", "every connection stayed busy");
      }
    }
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(conn));
    }
    ++open_;  // a slot for the connection opened below
  }
  auto conn = factory_();
  if (!conn) {
    MutexLock lock(mu_);
    --open_;
    cv_.notify_all();
    return conn.error();
  }
  return Lease(this, std::move(*conn));
}

void SqlStatsStore::release(std::unique_ptr<SqlConn> conn) {
  MutexLock lock(mu_);
  if (conn->broken()) {
    // The others most likely lost the server too: start afresh.
    open_ -= 1 + static_cast<int>(idle_.size());
    idle_.clear();
  } else {
    idle_.push_back(std::move(conn));
  }
  cv_.notify_all();
}

template <class T>
Result<T> SqlStatsStore::withConn(const std::function<Result<T>(SqlConn&)>& fn) {
  for (int attempt = 0;; ++attempt) {
    auto lease = acquire();
    if (!lease) return lease.error();
    auto result = fn(**lease);
    if (result || attempt > 0 || !(**lease).broken()) return result;
  }
}

namespace {

// Runs `body` inside a write transaction, rolled back when anything fails.
template <class T>
Result<T> inTransaction(SqlConn& conn, const std::function<Result<T>()>& body) {
  if (auto s = conn.begin(); !s) return s.error();
  auto result = body();
  if (result) {
    if (auto s = conn.exec("COMMIT", {}); !s) {
      (void)conn.exec("ROLLBACK", {});
      return s.error();
    }
    return result;
  }
  (void)conn.exec("ROLLBACK", {});
  return result;
}

// Runs `body` inside a transaction that reads one snapshot.
template <class T>
Result<T> inSnapshot(SqlConn& conn, const std::function<Result<T>()>& body) {
  if (auto s = conn.beginSnapshot(); !s) return s.error();
  auto result = body();
  if (auto s = conn.exec(result ? "COMMIT" : "ROLLBACK", {}); !s && result) return s.error();
  return result;
}

// Unix seconds of the start of the UTC hour that holds `t`.
int64_t hourStart(int64_t t) { return t - ((t % 3600) + 3600) % 3600; }

// The number of a group of reports: those of one area, city, store number
// and name, model, colour and capacity. FNV-1a over the texts, each ended by
// 0xFF, a byte no UTF-8 text holds; the same on every machine and in every
// version, since the database keeps it.
int64_t groupKey(std::string_view area, std::string_view city, std::string_view storeNumber,
                 std::string_view storeName, std::string_view model, std::string_view color,
                 std::string_view capacity) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (std::string_view text : {area, city, storeNumber, storeName, model, color, capacity}) {
    for (char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
    h ^= 0xFF;
    h *= 0x100000001b3ULL;
  }
  return static_cast<int64_t>(h);
}

// "($1, $2, ...), (...)" for `rows` rows of `width` parameters each.
std::string valuesList(size_t rows, size_t width) {
  std::string out;
  size_t n = 1;
  for (size_t r = 0; r < rows; ++r) {
    out += r ? ", (" : "(";
    for (size_t c = 0; c < width; ++c, ++n) {
      if (c) out += ", ";
      out += "$" + std::to_string(n);
    }
    out += ')';
  }
  return out;
}

// What one report adds to the rollups: its time, its group's texts and
// number. The texts belong to the report or to a pending row.
struct Count {
  int64_t at = 0;
  std::string_view area, city, storeNumber, storeName, model, color, capacity;
  int64_t key = 0;
};

// A pending count (a row of pending_counts, or an event not folded yet),
// with texts of its own.
struct PendingCount {
  int64_t at = 0, key = 0;
  std::string area, city, storeNumber, storeName, model, color, capacity;
  Count count() const {
    return {at, area, city, storeNumber, storeName, model, color, capacity, key};
  }
};

// The pending counts, read beside the rollups: on an engine whose writes
// exclude each other, the events not folded yet; else pending_counts.
std::string_view pendingSql(SqlConn& conn) {
  return conn.writesAlone() ? sql::kReadPendingEvents : sql::kReadPending;
}

// The rows of `sql` (pendingSql, or kTakePending to take them).
Result<std::vector<PendingCount>> readPending(SqlConn& conn, std::string_view sql) {
  std::vector<PendingCount> rows;
  auto s = conn.query(sql, {}, [&](const SqlRow& row) {
    rows.push_back({row.int64(0), row.int64(8), row.text(1), row.text(2), row.text(3), row.text(4),
                    row.text(5), row.text(6), row.text(7)});
  });
  if (!s) return s.error();
  return rows;
}

// Runs `prefix VALUES (...), ... suffix` over `params`, `width` to a row:
// chunks of 256 rows, then of powers of two, so the texts stay few (each
// is prepared once per connection) and within the engines' caps on
// parameters. The rows keep their order.
Status upsertRows(SqlConn& conn, std::string_view prefix, std::string_view suffix, size_t width,
                  const std::vector<SqlParam>& params) {
  const size_t rows = params.size() / width;
  for (size_t done = 0; done < rows;) {
    size_t n = 256;
    while (n > rows - done) n /= 2;
    const std::vector<SqlParam> chunk(params.begin() + static_cast<ptrdiff_t>(done * width),
                                      params.begin() + static_cast<ptrdiff_t>((done + n) * width));
    std::string sql(prefix);
    sql += " VALUES " + valuesList(n, width) + " ";
    sql += suffix;
    if (auto r = conn.exec(sql, chunk); !r) return r.error();
    done += n;
  }
  return {};
}

// Hash of a tuple or pair of numbers and texts.
struct TupleHash {
  template <class Tuple>
  size_t operator()(const Tuple& t) const {
    return std::apply(
        [](const auto&... v) {
          size_t h = 0;
          ((h = h * 0x9E3779B97F4A7C15ULL + std::hash<std::decay_t<decltype(v)>>{}(v)), ...);
          return h;
        },
        t);
  }
};

// Sums by key, added up in a hash table and read in the order of the keys.
template <class K, class V>
class SortedSums {
 public:
  explicit SortedSums(size_t expected) { sums_.reserve(expected); }
  V& operator[](const K& key) { return sums_[key]; }
  std::vector<std::pair<K, V>> sorted() const {
    std::vector<std::pair<K, V>> out(sums_.begin(), sums_.end());
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }

 private:
  std::unordered_map<K, V, TupleHash> sums_;
};

// Adds `counts` to the rollups. They are added up in memory first, and each
// table gets its rows in the order of their keys. Two instances writing one
// database then lock shared rollup rows in the same order and never wait
// for each other in a circle, and many reports cost a few statements.
Status applyCounts(SqlConn& conn, const std::vector<Count>& counts) {
  if (counts.empty()) return {};
  struct DayCount {
    int64_t n = 0, lastAt = 0, key = 0;
  };
  struct GroupCount {
    int64_t n = 0, lastAt = 0, minutes = 0;
  };
  // Many reports share a row: a few thousand rows at most to begin with.
  const size_t expected = std::min<size_t>(counts.size(), 4096);
  // (area, hour, model, color, capacity, city): the table's key order.
  SortedSums<std::tuple<std::string_view, int64_t, std::string_view, std::string_view,
                        std::string_view, std::string_view>,
             int64_t>
      places(expected);
  SortedSums<std::tuple<int64_t, std::string_view, std::string_view, std::string_view>, int64_t>
      hourProducts(expected);
  SortedSums<std::pair<int64_t, int64_t>, GroupCount> groups(expected);
  SortedSums<std::tuple<int64_t, std::string_view, std::string_view, std::string_view,
                        std::string_view, std::string_view, std::string_view, std::string_view>,
             DayCount>
      days(expected);
  for (const Count& r : counts) {
    const int64_t hour = hourStart(r.at);
    ++places[{r.area, hour, r.model, r.color, r.capacity, r.city}];
    ++hourProducts[{hour, r.model, r.color, r.capacity}];
    GroupCount& g = groups[{hour, r.key}];
    ++g.n;
    g.lastAt = std::max(g.lastAt, r.at);
    g.minutes |= int64_t{1} << ((r.at - hour) / 60);
    DayCount& d = days[{beijingDay(r.at), r.area, r.city, r.storeNumber, r.storeName, r.model,
                        r.color, r.capacity}];
    ++d.n;
    if (r.at >= d.lastAt) {
      d.lastAt = r.at;
      d.key = r.key;
    }
  }

  std::vector<SqlParam> params;
  for (const auto& [k, n] : places.sorted()) {
    const auto& [area, hour, model, color, capacity, city] = k;
    for (SqlParam p : {SqlParam(hour), SqlParam(area), SqlParam(city), SqlParam(model),
                       SqlParam(color), SqlParam(capacity), SqlParam(n)}) {
      params.push_back(p);
    }
  }
  Status s =
      upsertRows(conn, "INSERT INTO hour_counts (hour, area, city, model, color, capacity, n)",
                 "ON CONFLICT (area, hour, model, color, capacity, city)"
                 " DO UPDATE SET n = hour_counts.n + excluded.n",
                 7, params);
  if (!s) return s;

  params.clear();
  for (const auto& [k, n] : hourProducts.sorted()) {
    const auto& [hour, model, color, capacity] = k;
    for (SqlParam p :
         {SqlParam(hour), SqlParam(model), SqlParam(color), SqlParam(capacity), SqlParam(n)}) {
      params.push_back(p);
    }
  }
  s = upsertRows(conn, "INSERT INTO hour_products (hour, model, color, capacity, n)",
                 "ON CONFLICT (hour, model, color, capacity)"
                 " DO UPDATE SET n = hour_products.n + excluded.n",
                 5, params);
  if (!s) return s;

  params.clear();
  for (const auto& [k, g] : groups.sorted()) {
    for (SqlParam p : {SqlParam(k.first), SqlParam(k.second), SqlParam(g.n), SqlParam(g.lastAt),
                       SqlParam(g.minutes)}) {
      params.push_back(p);
    }
  }
  s = upsertRows(conn, "INSERT INTO hour_groups (hour, group_key, n, last_at, minutes)",
                 "ON CONFLICT (hour, group_key) DO UPDATE SET n = hour_groups.n + excluded.n,"
                 " last_at = CASE WHEN excluded.last_at > hour_groups.last_at THEN"
                 " excluded.last_at ELSE hour_groups.last_at END,"
                 " minutes = hour_groups.minutes | excluded.minutes",
                 5, params);
  if (!s) return s;

  params.clear();
  for (const auto& [k, d] : days.sorted()) {
    const auto& [day, area, city, storeNumber, storeName, model, color, capacity] = k;
    for (SqlParam p : {SqlParam(day), SqlParam(area), SqlParam(city), SqlParam(storeNumber),
                       SqlParam(storeName), SqlParam(model), SqlParam(color), SqlParam(capacity),
                       SqlParam(d.n), SqlParam(d.lastAt), SqlParam(d.key)}) {
      params.push_back(p);
    }
  }
  return upsertRows(
      conn,
      "INSERT INTO day_counts (day, area, city, store_number, store_name, model, color,"
      " capacity, n, last_at, group_key)",
      "ON CONFLICT (day, area, city, store_number, store_name, model, color, capacity)"
      " DO UPDATE SET n = day_counts.n + excluded.n, last_at = CASE WHEN"
      " excluded.last_at > day_counts.last_at THEN excluded.last_at ELSE"
      " day_counts.last_at END, group_key = excluded.group_key",
      11, params);
}

// Adds pending counts to the rollups.
Status applyPending(SqlConn& conn, const std::vector<PendingCount>& pending) {
  std::vector<Count> counts;
  counts.reserve(pending.size());
  for (const PendingCount& p : pending) counts.push_back(p.count());
  return applyCounts(conn, counts);
}

// On an engine whose write transactions exclude each other, inside one:
// adds the events not folded yet to the rollups and moves the mark past
// them. Returns how many there were.
Result<int64_t> foldEvents(SqlConn& conn) {
  auto pending = readPending(conn, sql::kReadPendingEvents);
  if (!pending) return pending.error();
  if (pending->empty()) return int64_t{0};
  if (auto s = applyPending(conn, *pending); !s) return s.error();
  if (auto s = conn.exec(sql::kFoldEvents, {}); !s) return s.error();
  return static_cast<int64_t>(pending->size());
}

// Where the counts of new reports go.
enum class CountsTo {
  kRollups,  // into the rollups, in the same transaction (bulk loads)
  kPending,  // pending, folded into the rollups later
};

// Writes `reports` (at most a batch) and the counts of those that were new;
// element i of the result says whether reports[i] was.
Result<std::vector<bool>> insertReports(SqlConn& conn, const std::vector<const Report*>& reports,
                                        CountsTo to) {
  std::vector<bool> isNew(reports.size(), false);
  if (reports.empty()) return isNew;
  using EventKey = std::tuple<int64_t, std::string_view, std::string_view, std::string_view>;
  // The first report of each key; a later one in the same batch repeats it.
  std::map<EventKey, size_t> firsts;
  for (size_t i = 0; i < reports.size(); ++i) {
    const Report& r = *reports[i];
    firsts.try_emplace(EventKey{r.detectedAt / 60, r.area, r.storeNumber, r.sku}, i);
  }
  std::vector<int64_t> keys(reports.size());
  std::vector<SqlParam> params;
  params.reserve(firsts.size() * 12);
  for (const auto& [k, i] : firsts) {
    const Report& r = *reports[i];
    keys[i] = groupKey(r.area, r.city, r.storeNumber, r.storeName, r.model, r.color, r.capacity);
    for (SqlParam p :
         {SqlParam(r.detectedAt / 60), SqlParam(r.area), SqlParam(r.storeNumber), SqlParam(r.sku),
          SqlParam(r.detectedAt), SqlParam(r.province), SqlParam(r.city), SqlParam(r.storeName),
          SqlParam(r.model), SqlParam(r.capacity), SqlParam(r.color), SqlParam(keys[i])}) {
      params.push_back(p);
    }
  }
  const std::string insertEvents =
      "INSERT INTO events (minute, area, store_number, sku, detected_at, province, city,"
      " store_name, model, capacity, color, group_key) VALUES " +
      valuesList(firsts.size(), 12) +
      " ON CONFLICT DO NOTHING RETURNING minute, area, store_number, sku";
  std::vector<size_t> added;
  Status s = conn.query(insertEvents, params, [&](const SqlRow& row) {
    auto it = firsts.find(EventKey{row.int64(0), row.view(1), row.view(2), row.view(3)});
    if (it != firsts.end()) added.push_back(it->second);
  });
  if (!s) return s.error();
  if (added.empty()) return isNew;
  for (size_t i : added) isNew[i] = true;
  if (conn.writesAlone()) {
    // Each new event is its own pending count; a bulk load folds at once.
    if (to == CountsTo::kRollups) {
      if (auto folded = foldEvents(conn); !folded) return folded.error();
    }
    return isNew;
  }

  std::vector<Count> counts;
  counts.reserve(added.size());
  for (size_t i : added) {
    const Report& r = *reports[i];
    counts.push_back({r.detectedAt, r.area, r.city, r.storeNumber, r.storeName, r.model, r.color,
                      r.capacity, keys[i]});
  }
  if (to == CountsTo::kRollups) {
    if (auto applied = applyCounts(conn, counts); !applied) return applied.error();
    return isNew;
  }
  params.clear();
  for (const Count& c : counts) {
    for (SqlParam p : {SqlParam(c.at), SqlParam(c.area), SqlParam(c.city), SqlParam(c.storeNumber),
                       SqlParam(c.storeName), SqlParam(c.model), SqlParam(c.color),
                       SqlParam(c.capacity), SqlParam(c.key)}) {
      params.push_back(p);
    }
  }
  if (auto r = conn.exec("INSERT INTO pending_counts (detected_at, area, city, store_number,"
                         " store_name, model, color, capacity, group_key) VALUES " +
                             valuesList(counts.size(), 9),
                         params);
      !r) {
    return r.error();
  }
  return isNew;
}

// Moves every pending count into the rollups, in one transaction: each
// report counts in one place or the other in any snapshot. Returns how many
// were moved; 0 when another instance on the database is folding.
Result<int64_t> foldOn(SqlConn& conn) {
  return inTransaction<int64_t>(conn, [&]() -> Result<int64_t> {
    if (conn.writesAlone()) return foldEvents(conn);
    // Others may add rows meanwhile: exactly the rows deleted are folded.
    auto ours = conn.tryLockFold();
    if (!ours) return ours.error();
    if (!*ours) return int64_t{0};
    auto taken = readPending(conn, sql::kTakePending);
    if (!taken) return taken.error();
    if (auto s = applyPending(conn, *taken); !s) return s.error();
    return static_cast<int64_t>(taken->size());
  });
}

Result<bool> insertReport(SqlConn& conn, const Report& r) {
  auto isNew = insertReports(conn, {&r}, CountsTo::kPending);
  if (!isNew) return isNew.error();
  return static_cast<bool>((*isNew)[0]);
}

// Counts the events of a window per hour, store and product by their texts
// as they are read: (detected_at, area, city, store_number, store_name, model, color,
// capacity) rows in, one StoreProductCount per group out.
class WindowCounter {
 public:
  void add(const SqlRow& row) {
    const int64_t at = row.int64(0);
    Key key{hourStart(at), {}};
    for (size_t i = 0; i < kTexts; ++i) key.text[i] = row.view(static_cast<int>(i + 1));
    if (auto it = index_.find(key); it != index_.end()) {
      Group& g = groups_[it->second];
      ++g.count.count;
      g.count.lastAt = std::max(g.count.lastAt, at);
      return;
    }
    // A new group keeps its own copy of the texts; its key refers to them.
    Group& g = groups_.emplace_back();
    g.hour = key.hour;
    StoreProductCount& c = g.count;
    std::string* texts[kTexts] = {&c.area,  &c.city,  &c.storeNumber, &c.storeName,
                                  &c.model, &c.color, &c.capacity};
    for (size_t i = 0; i < kTexts; ++i) {
      *texts[i] = key.text[i];
      key.text[i] = *texts[i];
    }
    c.count = 1;
    c.lastAt = at;
    index_.emplace(key, groups_.size() - 1);
  }

  void takeInto(StatsRows& rows) {
    index_.clear();  // its keys refer to the groups' texts
    rows.hours.reserve(groups_.size());
    rows.stores.reserve(groups_.size());
    for (Group& g : groups_) {
      rows.hours.push_back({g.hour, g.count.model, g.count.color, g.count.capacity, g.count.count});
      rows.stores.push_back(std::move(g.count));
    }
    groups_.clear();
  }

 private:
  static constexpr size_t kTexts = 7;
  struct Key {
    int64_t hour;
    std::array<std::string_view, kTexts> text;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      size_t h = std::hash<int64_t>{}(k.hour);
      for (std::string_view t : k.text) {
        h ^= std::hash<std::string_view>{}(t) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      }
      return h;
    }
  };
  struct Group {
    int64_t hour = 0;
    StoreProductCount count;
  };
  std::deque<Group> groups_;  // stable addresses: keys point into them
  std::unordered_map<Key, size_t, KeyHash> index_;
};

bool passes(const std::string& want, std::string_view have) { return want.empty() || want == have; }

bool passesAll(const StatsFilter& f, const Count& c) {
  return passes(f.area, c.area) && passes(f.model, c.model) && passes(f.capacity, c.capacity) &&
         passes(f.color, c.color) && passes(f.city, c.city);
}

// The window's counts per hour and group, in pieces: a rollup's line, or
// one event. A group and hour may come in more than one piece.
struct Piece {
  int64_t hour, key, n, lastAt;
};

// Adds the events of [a, b) to `pieces`, one each; clears `keyed` when one
// of them has no group number.
Status eventPieces(SqlConn& conn, int64_t a, int64_t b, std::vector<Piece>& pieces, bool& keyed) {
  if (a >= b) return {};
  return conn.query(sql::kWindowKeys, {a, b}, [&](const SqlRow& row) {
    if (row.isNull(1)) {
      keyed = false;
      return;
    }
    const int64_t at = row.int64(0);
    pieces.push_back({hourStart(at), row.int64(1), 1, at});
  });
}

// Adds the pieces of the part [a, b) of the hour that starts at `hour`: the
// hour's rollup for the hour or minutes the part holds whole, the events
// for the minutes it cuts. The events of the whole part are read instead
// where the rollup cannot tell: reports after the part's end in the hour
// (the latest times would be theirs), or a group with two reports in one
// minute (a minute's bit counts one).
Status hourPieces(SqlConn& conn, int64_t hour, int64_t a, int64_t b,
                  const std::vector<PendingCount>& pending, std::vector<Piece>& pieces,
                  bool& keyed) {
  const int64_t end = hour + 3600;
  bool later = false;
  if (b < end) {
    auto s = conn.query(sql::kAnyEvent, {b, end}, [&](const SqlRow&) { later = true; });
    if (!s) return s;
  }
  // The whole minutes of [a, b), as bits of the hour's minutes.
  const int64_t firstMinute = (a - hour + 59) / 60, endMinute = (b - hour) / 60;
  if (later || firstMinute >= endMinute) return eventPieces(conn, a, b, pieces, keyed);
  struct Rollup {
    int64_t key, n, lastAt;
    uint64_t minutes;
  };
  std::vector<Rollup> rollup;
  bool exact = true;
  auto s = conn.query(sql::kHourGroups, {hour}, [&](const SqlRow& row) {
    const auto minutes = static_cast<uint64_t>(row.int64(3));
    exact = exact && std::popcount(minutes) == row.int64(1);
    rollup.push_back({row.int64(0), row.int64(1), row.int64(2), minutes});
  });
  if (!s) return s;
  const bool whole = a == hour && b == end;
  if (!exact && !whole) return eventPieces(conn, a, b, pieces, keyed);
  const uint64_t mask = (endMinute >= 64 ? ~uint64_t{0} : (uint64_t{1} << endMinute) - 1) &
                        ~((uint64_t{1} << firstMinute) - 1);
  for (const Rollup& r : rollup) {
    const int64_t n = whole ? r.n : std::popcount(r.minutes & mask);
    // No report of the hour lies after the part, so the latest of the
    // hour is the latest of the part.
    if (n > 0) pieces.push_back({hour, r.key, n, r.lastAt});
  }
  // The reports of those minutes that the rollup does not hold yet.
  const int64_t wholeFrom = hour + firstMinute * 60, wholeTo = hour + endMinute * 60;
  for (const PendingCount& p : pending) {
    if (p.at >= wholeFrom && p.at < wholeTo) pieces.push_back({hour, p.key, 1, p.at});
  }
  // The cut minutes at either edge.
  s = eventPieces(conn, a, hour + firstMinute * 60, pieces, keyed);
  if (s) s = eventPieces(conn, hour + endMinute * 60, b, pieces, keyed);
  return s;
}

// A group's totals over the window, its texts once named from the day's
// rollup, and its product's number when `f` keeps it.
struct WindowGroup {
  int64_t n = 0, lastAt = 0;
  bool named = false;
  std::optional<size_t> product;
};

// The products of the groups kept, numbered as they come.
struct WindowProducts {
  std::deque<std::array<std::string, 3>> names;  // model, colour, capacity
  std::map<std::array<std::string_view, 3>, size_t> ids;

  size_t id(const StoreProductCount& c) {
    auto known = ids.find({c.model, c.color, c.capacity});
    if (known != ids.end()) return known->second;
    const auto& n = names.emplace_back(std::array{c.model, c.color, c.capacity});
    return ids.emplace(std::array<std::string_view, 3>{n[0], n[1], n[2]}, names.size() - 1)
        .first->second;
  }
};

// Names each group of `groups` from the rollups of the days of [from, to)
// (once, though a window over midnight finds it twice) and appends those
// `f` lets through to `stores`. False when a group has no name there (a
// rollup from before numbers were kept).
Result<bool> nameGroups(SqlConn& conn, int64_t from, int64_t to, const StatsFilter& f,
                        const std::vector<PendingCount>& pending,
                        std::unordered_map<int64_t, WindowGroup>& groups,
                        std::vector<StoreProductCount>& stores, WindowProducts& products) {
  auto name = [&](int64_t key, const Count& texts) {
    auto it = groups.find(key);
    if (it == groups.end() || it->second.named) return;
    WindowGroup& g = it->second;
    g.named = true;
    if (!passesAll(f, texts)) return;
    stores.push_back({std::string(texts.area), std::string(texts.city),
                      std::string(texts.storeNumber), std::string(texts.storeName),
                      std::string(texts.model), std::string(texts.color),
                      std::string(texts.capacity), g.n, g.lastAt});
    g.product = products.id(stores.back());
  };
  auto s =
      conn.query(sql::kGroupTexts, {beijingDay(from), beijingDay(to - 1)}, [&](const SqlRow& row) {
        if (row.isNull(0)) return;
        name(row.int64(0), {0, row.view(1), row.view(2), row.view(3), row.view(4), row.view(5),
                            row.view(6), row.view(7), 0});
      });
  if (!s) return s.error();
  // A group first seen in reports not folded yet.
  for (const PendingCount& p : pending) name(p.key, p.count());
  for (const auto& [key, g] : groups) {
    if (!g.named) return false;
  }
  return true;
}

// Counts the reports of [from, to) per hour and group by their group
// numbers and names the groups from the rollups of the window's days,
// keeping those `f` lets through: each hour the window reaches from its
// pieces (hourPieces), then the totals per group, named (nameGroups), then
// the reports per hour and product of the groups kept. False, with `rows`
// untouched, when the window reaches events written before group numbers
// were kept: the caller then counts by the texts. Runs inside a snapshot,
// so the rollups and the events agree.
Result<bool> countWindowByKey(SqlConn& conn, int64_t from, int64_t to, const StatsFilter& f,
                              const std::vector<PendingCount>& pending, StatsRows& rows) {
  std::optional<int64_t> unkeyedUntil;
  auto s = conn.query(sql::kUnkeyedUntil, {}, [&](const SqlRow& row) {
    if (!row.isNull(0)) unkeyedUntil = row.int64(0);
  });
  if (!s) return s.error();
  if (unkeyedUntil && *unkeyedUntil >= from) return false;

  std::vector<Piece> pieces;
  bool keyed = true;
  for (int64_t hour = hourStart(from); hour < to && s; hour += 3600) {
    s = hourPieces(conn, hour, std::max(from, hour), std::min(to, hour + 3600), pending, pieces,
                   keyed);
  }
  if (!s) return s.error();
  if (!keyed) return false;

  std::unordered_map<int64_t, WindowGroup> groups;
  groups.reserve(pieces.size());
  for (const Piece& p : pieces) {
    WindowGroup& g = groups[p.key];
    g.n += p.n;
    g.lastAt = std::max(g.lastAt, p.lastAt);
  }
  std::vector<StoreProductCount> stores;
  WindowProducts products;
  auto named = nameGroups(conn, from, to, f, pending, groups, stores, products);
  if (!named || !*named) return named;

  std::map<std::pair<int64_t, size_t>, int64_t> perHour;
  for (const Piece& p : pieces) {
    const WindowGroup& g = groups.find(p.key)->second;
    if (g.product) perHour[{p.hour, *g.product}] += p.n;
  }
  rows.stores = std::move(stores);
  rows.hours.clear();
  for (const auto& [hourProduct, n] : perHour) {
    const auto& names = products.names[hourProduct.second];
    rows.hours.push_back({hourProduct.first, names[0], names[1], names[2], n});
  }
  return true;
}

}  // namespace

Status SqlStatsStore::migrate() {
  auto done = withConn<bool>([&](SqlConn& conn) -> Result<bool> {
    return inTransaction<bool>(conn, [&]() -> Result<bool> {
      if (auto s = conn.lockSchema(); !s) return s.error();
      if (auto s = conn.exec(sql::kCreateVersionTable, {}); !s) return s.error();
      int64_t version = 0;
      auto read = conn.query(sql::kReadVersion, {}, [&](const SqlRow& row) {
        if (!row.isNull(0)) version = row.int64(0);
      });
      if (!read) return read.error();
      const auto& steps = sql::migrations();
      if (version > static_cast<int64_t>(steps.size())) {
        return Error(format("%s: the database has schema version %d, newer than this program's %d",
                            engine_, version, static_cast<int64_t>(steps.size())));
      }
      for (auto v = static_cast<size_t>(version); v < steps.size(); ++v) {
        for (std::string_view statement : steps[v]) {
          const std::string text = conn.schemaStatement(statement);
          if (text.empty()) continue;
          if (auto s = conn.exec(text, {}); !s) return s.error();
        }
        if (auto s = conn.exec(sql::kWriteVersion, {static_cast<int64_t>(v + 1)}); !s) {
          return s.error();
        }
      }
      return true;
    });
  });
  if (!done) return done.error();
  // Counts left pending by a process that ended without folding them.
  if (auto folded = foldPending(); !folded) return folded.error();
  return {};
}

Result<int64_t> SqlStatsStore::foldPending() {
  return withConn<int64_t>([](SqlConn& conn) { return foldOn(conn); });
}

Result<bool> SqlStatsStore::addReport(const Report& report) {
  std::binary_semaphore told{0};
  std::optional<Result<bool>> outcome;
  addReportAsync(report, [&](Result<bool> r) {
    outcome = std::move(r);
    told.release();
  });
  told.acquire();
  return std::move(*outcome);
}

void SqlStatsStore::addReportAsync(Report report, std::function<void(Result<bool>)> done) {
  auto me = std::make_unique<Pending>();
  me->report = std::move(report);
  me->done = std::move(done);
  me->deadline = std::chrono::steady_clock::now() + waits_.writer;
  MutexLock lock(writeMu_);
  waiting_.push_back(std::move(me));
  if (idleWriters_ > 0) writeCv_.notify_one();
  // The answering thread sleeps with no deadline only while nothing waits.
  if (answererIdle_) answerCv_.notify_one();
}

bool SqlStatsStore::foldDue(std::chrono::steady_clock::time_point now) const {
  return !folding_ && unfolded_ > 0 && now >= nextFold_;
}

void SqlStatsStore::writeLoop() NO_THREAD_SAFETY_ANALYSIS {
  std::unique_ptr<SqlConn> conn;  // this thread's own, opened at its first batch
  std::unique_lock<Mutex> lock(writeMu_);
  for (;;) {
    ++idleWriters_;
    while (waiting_.empty() && !stopping_ && !foldDue(std::chrono::steady_clock::now())) {
      if (unfolded_ > 0 && !folding_) {
        writeCv_.wait_until(lock, nextFold_);
      } else {
        writeCv_.wait(lock);
      }
    }
    --idleWriters_;
    if (foldDue(std::chrono::steady_clock::now())) {
      // Counted before the fold begins, so committed before it reads: the
      // fold takes them (reports written meanwhile may wait for the next).
      const int64_t before = unfolded_;
      folding_ = true;
      lock.unlock();
      auto folded = withWriter<int64_t>(conn, [&](SqlConn& c) { return foldOn(c); });
      lock.lock();
      folding_ = false;
      // A failed fold is tried again a period later; the counts wait in the
      // table meanwhile, and reads find them there.
      nextFold_ = std::chrono::steady_clock::now() + waits_.fold;
      if (folded) unfolded_ -= before;
      writeCv_.notify_all();  // another writer may wait for the fold to be due
      continue;
    }
    // Queued reports are written even when stopping: their callers wait.
    // The counts still pending are folded when the store closes.
    if (waiting_.empty()) return;
    Batch batch;
    while (!waiting_.empty() && batch.size() < kMaxBatch) {
      batch.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    lock.unlock();
    const int64_t added = writeBatch(batch, conn);
    lock.lock();
    written_.push_back(std::move(batch));
    answerCv_.notify_one();
    const auto now = std::chrono::steady_clock::now();
    if (added > 0 && unfolded_ == 0) nextFold_ = now + waits_.fold;
    if (unfolded_ < kFoldAt && unfolded_ + added >= kFoldAt) nextFold_ = now;
    unfolded_ += added;
  }
}

void SqlStatsStore::answerLoop() NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock<Mutex> lock(writeMu_);
  for (;;) {
    // Reports queue in order, each with the same wait: the first is the
    // first to reach its deadline.
    const auto now = std::chrono::steady_clock::now();
    Batch late;
    while (!waiting_.empty() && waiting_.front()->deadline <= now) {
      late.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    if (!late.empty() || !written_.empty()) {
      std::deque<Batch> written;
      written.swap(written_);
      lock.unlock();
      for (auto& p : late) {
        p->done(storageError(engine_, "writing", "the queue of reports did not move"));
      }
      for (Batch& batch : written) {
        for (auto& p : batch) p->done(std::move(*p->outcome));
      }
      late.clear();
      written.clear();
      lock.lock();
      continue;
    }
    if (writersDone_) return;
    if (waiting_.empty()) {
      answererIdle_ = true;
      answerCv_.wait(lock);
      answererIdle_ = false;
    } else {
      answerCv_.wait_until(lock, waiting_.front()->deadline);
    }
  }
}

template <class T>
Result<T> SqlStatsStore::withWriter(std::unique_ptr<SqlConn>& writer,
                                    const std::function<Result<T>(SqlConn&)>& fn) {
  for (int attempt = 0;; ++attempt) {
    if (!writer || writer->broken()) {
      auto conn = factory_();
      if (!conn) return conn.error();
      writer = std::move(*conn);
    }
    auto result = fn(*writer);
    if (result || attempt > 0 || !writer->broken()) return result;
  }
}

int64_t SqlStatsStore::writeBatch(Batch& batch, std::unique_ptr<SqlConn>& writer) {
  std::vector<Result<bool>> outcomes;
  auto together = withWriter<bool>(writer, [&](SqlConn& conn) {
    return inTransaction<bool>(conn, [&]() -> Result<bool> {
      outcomes.clear();
      std::vector<const Report*> reports;
      for (const auto& p : batch) reports.push_back(&p->report);
      auto isNew = insertReports(conn, reports, CountsTo::kPending);
      if (!isNew) return isNew.error();
      for (bool n : *isNew) outcomes.emplace_back(n);
      return true;
    });
  });
  if (!together) {
    outcomes.clear();
    for (const auto& p : batch) {
      outcomes.push_back(withWriter<bool>(writer, [&](SqlConn& conn) {
        return inTransaction<bool>(conn, [&] { return insertReport(conn, p->report); });
      }));
    }
  }
  int64_t added = 0;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (outcomes[i] && *outcomes[i]) ++added;
    batch[i]->outcome = std::move(outcomes[i]);
  }
  return added;
}

Result<int64_t> SqlStatsStore::addReports(const std::vector<Report>& reports) {
  return withConn<int64_t>([&](SqlConn& conn) {
    return inTransaction<int64_t>(conn, [&]() -> Result<int64_t> {
      int64_t added = 0;
      std::vector<const Report*> chunk;
      for (size_t i = 0; i < reports.size(); ++i) {
        chunk.push_back(&reports[i]);
        if (chunk.size() == kMaxBatch || i + 1 == reports.size()) {
          auto isNew = insertReports(conn, chunk, CountsTo::kRollups);
          if (!isNew) return isNew.error();
          for (bool n : *isNew) added += n ? 1 : 0;
          chunk.clear();
        }
      }
      return added;
    });
  });
}

Result<StatsRows> SqlStatsStore::query(const StatsSelection& sel) {
  return withConn<StatsRows>([&](SqlConn& conn) {
    return inSnapshot<StatsRows>(conn, [&] { return queryRows(conn, sel); });
  });
}

namespace {

// The reports of the window, counted from the group numbers, else (events
// written before those were kept) by the events' texts.
Status readWindow(SqlConn& conn, int64_t from, int64_t to, const StatsFilter& f,
                  const std::vector<PendingCount>& pending, StatsRows& rows) {
  auto keyed = countWindowByKey(conn, from, to, f, pending, rows);
  if (!keyed) return keyed.error();
  if (*keyed) return {};
  WindowCounter counter;
  auto s = conn.query(sql::kWindowEvents, {from, to, f.area, f.model, f.capacity, f.color, f.city},
                      [&](const SqlRow& row) { counter.add(row); });
  if (!s) return s;
  counter.takeInto(rows);
  return {};
}

// The day's hours per product: from the products' rollup when neither area
// nor city is chosen, else from the places' rollup through the chosen one's
// index.
Status readDayHours(SqlConn& conn, int64_t from, int64_t to, const StatsFilter& f,
                    const std::vector<PendingCount>& pending, StatsRows& rows) {
  const std::string_view hoursSql = !f.city.empty()   ? sql::kDayHoursInCity
                                    : !f.area.empty() ? sql::kDayHoursInArea
                                                      : sql::kDayHoursAll;
  auto s = conn.query(
      hoursSql, {from, to, f.area, f.model, f.capacity, f.color, f.city}, [&](const SqlRow& row) {
        rows.hours.push_back({row.int64(0), row.text(1), row.text(2), row.text(3), row.int64(4)});
      });
  if (!s) return s;
  for (const PendingCount& p : pending) {
    if (p.at >= from && p.at < to && passesAll(f, p.count())) {
      rows.hours.push_back({hourStart(p.at), p.model, p.color, p.capacity, 1});
    }
  }
  return {};
}

// The day's rollup in one pass: every row counts towards the options (one
// per area, model, colour, capacity and city), the rows `f`
// lets through are the stores, unless `stores` is false (a window counts
// its own).
Status readDay(SqlConn& conn, int64_t day, const StatsFilter& f, bool stores,
               const std::vector<PendingCount>& pending, StatsRows& rows) {
  std::vector<StoreProductCount> all;
  all.reserve(1024);
  auto s = conn.query(sql::kDayRows, {day}, [&](const SqlRow& row) {
    all.push_back({row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.text(5),
                   row.text(6), row.int64(7), row.int64(8)});
  });
  if (!s) return s;
  for (const PendingCount& p : pending) {
    if (beijingDay(p.at) == day) {
      all.push_back(
          {p.area, p.city, p.storeNumber, p.storeName, p.model, p.color, p.capacity, 1, p.at});
    }
  }
  // Each option once, in the order its first row came.
  struct OptionKey {
    std::string_view area, model, color, capacity, city;
    bool operator==(const OptionKey&) const = default;
  };
  struct OptionKeyHash {
    size_t operator()(const OptionKey& k) const {
      size_t h = 0;
      for (std::string_view t : {k.area, k.model, k.color, k.capacity, k.city}) {
        h ^= std::hash<std::string_view>{}(t) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      }
      return h;
    }
  };
  std::unordered_map<OptionKey, size_t, OptionKeyHash> optionIds;
  optionIds.reserve(all.size());
  for (const StoreProductCount& r : all) {
    auto [it, added] =
        optionIds.try_emplace({r.area, r.model, r.color, r.capacity, r.city}, rows.options.size());
    if (added) {
      rows.options.push_back({r.area, r.model, r.color, r.capacity, r.city, r.count});
    } else {
      rows.options[it->second].count += r.count;
    }
  }
  if (!stores) return {};
  rows.stores.reserve(all.size());
  for (StoreProductCount& r : all) {
    if (passesAll(
            f, {0, r.area, r.city, r.storeNumber, r.storeName, r.model, r.color, r.capacity, 0})) {
      rows.stores.push_back(std::move(r));
    }
  }
  return {};
}

}  // namespace

Result<StatsRows> SqlStatsStore::queryRows(SqlConn& conn, const StatsSelection& sel) {
  StatsRows rows;
  const StatsFilter& f = sel.filter;
  const int64_t dayStart = beijingDayStart(sel.day);
  const bool window = sel.window.has_value();
  // Read in the same snapshot as the rollups: a fold moves counts from one
  // to the other in one transaction.
  auto pending = readPending(conn, pendingSql(conn));
  if (!pending) return pending.error();
  Status s = window ? readWindow(conn, sel.window->first, sel.window->second, f, *pending, rows)
                    : readDayHours(conn, dayStart, dayStart + 86400, f, *pending, rows);
  if (s) s = readDay(conn, sel.day, f, !window, *pending, rows);
  if (s) {
    s = conn.query(sql::kLatest, {}, [&](const SqlRow& row) {
      if (!row.isNull(0)) rows.latestAt = row.int64(0);
    });
  }
  if (!s) return s.error();
  return rows;
}

Result<int64_t> SqlStatsStore::deleteBefore(int64_t cutoff) {
  return withConn<int64_t>([&](SqlConn& conn) {
    return inTransaction<int64_t>(conn, [&]() -> Result<int64_t> {
      if (auto s = conn.unboundedStatements(); !s) return s.error();
      auto deleted = conn.exec(sql::kDeleteEvents, {cutoff});
      if (!deleted) return deleted.error();
      if (auto s = conn.exec(sql::kDeleteHours, {cutoff}); !s) return s.error();
      if (auto s = conn.exec(sql::kDeleteHourProducts, {cutoff}); !s) return s.error();
      if (auto s = conn.exec(sql::kDeleteHourGroups, {cutoff}); !s) return s.error();
      if (auto s = conn.exec(sql::kDeleteDays, {beijingDay(cutoff)}); !s) return s.error();
      // Pending events went with the rest.
      if (!conn.writesAlone()) {
        if (auto s = conn.exec(sql::kDeletePending, {cutoff}); !s) return s.error();
      }
      return *deleted;
    });
  });
}

Status SqlStatsStore::ping() {
  auto ok = withConn<bool>([&](SqlConn& conn) -> Result<bool> {
    if (auto s = conn.query("SELECT 1", {}, [](const SqlRow&) {}); !s) return s.error();
    return true;
  });
  if (!ok) return ok.error();
  return {};
}

}  // namespace tingchao::stats
