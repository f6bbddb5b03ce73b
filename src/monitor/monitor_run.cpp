// Start and the monitoring task: rounds over the watch list, one request per
// store, per-store cooldown when the store site throttles, and the hand-over
// to the alert step on the first in-stock result.
#include "monitor/monitor_run.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "base/text.h"
#include "monitor/desktop_loop.h"

namespace tingchao {
namespace {

// The targets of a round by group key, as indices into the snapshot in
// watch-list order. std::map orders keys by their bytes, which is the order
// of the requests.
using StoreGroups = std::map<std::string, std::vector<size_t>>;
// Per-store cooldowns by group key.
using Cooldowns = std::map<std::string, storeCooldown>;

StoreGroups groupByStore(const std::vector<Target>& snapshot) {
  StoreGroups groups;
  for (size_t i = 0; i < snapshot.size(); ++i) groups[monitorGroupKey(snapshot[i])].push_back(i);
  return groups;
}

int64_t wholeSeconds(Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Starts the store's next cooldown at `now`; returns its length.
Duration startCooldown(Cooldowns& cooldowns, const std::string& key, SteadyTime now) {
  auto cd = cooldowns.find(key);
  const Duration backoff =
      StockRetryBackoff(cd != cooldowns.end() ? cd->second.backoff : Duration{0});
  cooldowns[key] = storeCooldown{now + backoff, backoff};
  return backoff;
}

// How a round ends: the wait before the next one and what the state says
// meanwhile.
struct RoundEnd {
  Duration wait;
  MonitorPhase phase;
  std::string message;
};

// The wait is the round interval, unless every store of the round is cooling:
// then it lasts until the first cooldown ends.
RoundEnd planRoundEnd(const StoreGroups& groups, const Cooldowns& cooldowns, SteadyTime now,
                      int requests) {
  int cooling = 0;
  std::optional<SteadyTime> earliest;
  for (const auto& [key, members] : groups) {
    auto cd = cooldowns.find(key);
    if (cd == cooldowns.end() || cd->second.retryAt <= now) continue;
    ++cooling;
    if (!earliest || cd->second.retryAt < *earliest) earliest = cd->second.retryAt;
  }
  const bool allCooling = cooling > 0 && static_cast<size_t>(cooling) == groups.size();
  RoundEnd end;
  end.wait = allCooling ? std::max(Duration{0}, *earliest - now) : kRoundInterval;
  end.phase = allCooling    ? MonitorPhase::kAllCooling
              : cooling > 0 ? MonitorPhase::kSomeCooling
                            : MonitorPhase::kWaitingNextRound;
  end.message = cooling == 0
                    ? format("本轮发送 %d 次请求，%d 秒后重试", requests, wholeSeconds(end.wait))
                    : format("本轮发送 %d 次请求，%d 个门店单独冷却，%d 秒后继续", requests,
                             cooling, wholeSeconds(end.wait));
  return end;
}

}  // namespace

struct MonitorRun::Task {
  const Context& ctx;
  uint64_t gen;
  // Private to this task: every Start begins with no store cooling.
  Cooldowns cooldowns;

  bool cooling(const std::string& key, const Clock& clock) const {
    auto cd = cooldowns.find(key);
    return cd != cooldowns.end() && cd->second.retryAt > clock.steadyNow();
  }
};

struct MonitorRun::Round {
  explicit Round(std::vector<Target> targets)
      : snapshot(std::move(targets)), groups(groupByStore(snapshot)) {}

  const std::vector<Target> snapshot;
  const StoreGroups groups;
  std::map<std::string, bool> results;  // target ID -> available, this round
  int requests = 0;

  bool answered(size_t i) const { return results.count(snapshot[i].ID) > 0; }
  bool allAnswered(const StoreMembers& members) const {
    return std::all_of(members.begin(), members.end(), [&](size_t i) { return answered(i); });
  }
};

MonitorRun::MonitorRun(MonitorState& state, TaskGroup& tasks, MonitorRunOptions options)
    : state_(state),
      tasks_(tasks),
      query_(std::move(options.query)),
      queryErrorStatus_(std::move(options.queryErrorStatus)),
      endpoints_(*options.endpoints),
      clock_(options.clock ? *options.clock : Clock::system()),
      caFile_(std::move(options.caFile)),
      appriseCommand_(std::move(options.appriseCommand)),
      stopped_(std::move(options.stopped)) {}

Status MonitorRun::start() {
  auto ticket = state_.begin(ctx_);
  if (!ticket) return ticket.error();
  if (!*ticket) return {};  // already running
  const uint64_t gen = (*ticket)->gen;
  // Started after the state is marked running (and its lock released): a
  // Pause that slips in between has already cancelled the task's context and
  // advanced the generation, so the task ends at once.
  if (!tasks_.spawn((*ticket)->ctx, [this, gen](const Context& c) { run(c, gen); })) {
    // The group is shutting down: no task will run, so do not claim one does.
    state_.abandon(gen);
    if (stopped_) stopped_();
  }
  return {};
}

void MonitorRun::run(const Context& taskCtx, uint64_t gen) {
  Task task{taskCtx, gen, {}};
  while (!taskCtx.done()) {
    std::optional<std::vector<Target>> snapshot = state_.beginRound(gen);
    if (!snapshot) return;
    Round round(std::move(*snapshot));
    if (!runRound(task, round)) return;
    if (taskCtx.done()) return;
    if (!waitForNextRound(task, round)) return;
  }
}

bool MonitorRun::runRound(Task& task, Round& round) {
  const int stores = static_cast<int>(round.groups.size());
  int asked = 0;
  for (const auto& [key, members] : round.groups) {
    if (task.ctx.done()) return false;
    state_.roundProgress(task.gen, asked++, stores);
    if (task.cooling(key, clock_) || round.allAnswered(members)) continue;
    if (round.requests > 0 && !sleepContext(task.ctx, clock_, kRequestSpacing)) return false;

    Result<Availability> answer = queryStore(task, round, members);
    // A pause or quit during the request: its outcome is of no interest.
    if (task.ctx.done()) return false;
    ++round.requests;

    if (!answer) {
      recordFailure(task, round, key, members, answer.error());
      continue;
    }
    if (std::optional<Target> found = recordAnswer(task, round, key, members, *answer)) {
      raiseAlert(task.ctx, task.gen, *found);
      return false;
    }
  }
  return true;
}

Result<Availability> MonitorRun::queryStore(const Task& task, const Round& round,
                                            const StoreMembers& members) {
  // A target already answered by an earlier response of this round keeps
  // that result: should this answer leave it out, nothing would ever
  // replace its querying status.
  for (size_t i : members) {
    if (!round.answered(i))
      state_.update(task.gen, round.snapshot[i].ID, TargetStatus::kQuerying, "");
  }
  const Target& first = round.snapshot[members.front()];
  std::vector<Product> products;
  products.reserve(members.size());
  for (size_t i : members) products.push_back(round.snapshot[i].product);
  if (!query_) return Error("stock query not available");
  return query_(task.ctx, first.area, first.store, products);
}

std::optional<Target> MonitorRun::recordAnswer(Task& task, Round& round, const std::string& key,
                                               const StoreMembers& members,
                                               const Availability& answer) {
  task.cooldowns.erase(key);
  // The answer may also cover targets of other stores of the area: they take
  // its result too, and their cooldowns end.
  const std::string& area = round.snapshot[members.front()].area.ShortCode;
  std::optional<Target> picked;
  for (const Target& t : round.snapshot) {
    if (t.area.ShortCode != area) continue;
    auto it = answer.find(t.store.StoreNumber + "." + t.product.Code);
    if (it == answer.end()) continue;
    task.cooldowns.erase(monitorGroupKey(t));
    round.results[t.ID] = it->second;
    state_.update(task.gen, t.ID, it->second ? TargetStatus::kInStock : TargetStatus::kOutOfStock,
                  "");
    if (it->second && !picked) picked = t;
  }
  for (size_t i : members) {
    if (!round.answered(i))
      state_.update(task.gen, round.snapshot[i].ID, TargetStatus::kNoResult,
                    "返回结果未包含所选门店 / SKU");
  }
  return picked;
}

void MonitorRun::recordFailure(Task& task, const Round& round, const std::string& key,
                               const StoreMembers& members, const Error& err) {
  const TargetStatus failure = queryErrorStatus_ ? queryErrorStatus_(err) : TargetStatus::kFailed;
  std::string detail = err.message();
  if (coolsStore(failure)) {
    const Duration backoff = startCooldown(task.cooldowns, key, clock_.steadyNow());
    detail =
        format("%s；仅该门店冷却 %d 秒，其他门店继续监控", err.message(), wholeSeconds(backoff));
  }
  for (size_t i : members) state_.update(task.gen, round.snapshot[i].ID, failure, detail);
  state_.logFor(task.gen, round.snapshot[members.front()].store.CityStoreName + "：" + detail);
}

bool MonitorRun::waitForNextRound(const Task& task, const Round& round) {
  // Cooldowns and the wait are measured on the monotonic reading; the wall
  // clock gives only NextAt.
  const RoundEnd end =
      planRoundEnd(round.groups, task.cooldowns, clock_.steadyNow(), round.requests);
  if (!state_.endRound(task.gen, unixMillis(clock_.now() + end.wait), end.phase, end.message))
    return false;
  return sleepContext(task.ctx, clock_, end.wait);
}

}  // namespace tingchao
