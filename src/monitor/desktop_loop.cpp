// Start and the monitoring task: rounds over the watch list, one request per
// store, per-store cooldown when the store site throttles, and the hand-over
// to the alert step on the first in-stock result.
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "base/text.h"
#include "monitor/desktop_loop.h"
#include "monitor/monitor_run.h"

namespace tingchao {

std::string monitorGroupKey(const Target& t) {
  return t.area.ShortCode + ":" + t.store.StoreNumber;
}

Duration StockRetryBackoff(Duration previous) {
  if (previous < kMinStoreBackoff) return kMinStoreBackoff;
  return std::min(previous * 2, kMaxStoreBackoff);
}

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

namespace {

// One store group of a round: the targets of the snapshot with one group key,
// as indices into the snapshot in watch-list order.
using StoreGroups = std::map<std::string, std::vector<size_t>>;

StoreGroups groupByStore(const std::vector<Target>& snapshot) {
  // std::map orders keys by their bytes, which is the order of the requests.
  StoreGroups groups;
  for (size_t i = 0; i < snapshot.size(); ++i) groups[monitorGroupKey(snapshot[i])].push_back(i);
  return groups;
}

int64_t wholeSeconds(Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

void MonitorRun::run(const Context& taskCtx, uint64_t gen) {
  // Private to this task: every Start begins with no store cooling.
  std::map<std::string, storeCooldown> cooldowns;

  while (!taskCtx.done()) {
    auto round = state_.beginRound(gen);
    if (!round) return;
    const std::vector<Target> snapshot = std::move(*round);

    const StoreGroups groups = groupByStore(snapshot);
    std::map<std::string, bool> results;  // target ID -> available, this round
    int requests = 0;

    int asked = 0;
    for (const auto& [key, members] : groups) {
      if (taskCtx.done()) return;
      state_.roundProgress(gen, asked++, static_cast<int>(groups.size()));
      if (auto cd = cooldowns.find(key);
          cd != cooldowns.end() && cd->second.retryAt > clock_.steadyNow())
        continue;
      bool answered = std::all_of(members.begin(), members.end(),
                                  [&](size_t i) { return results.count(snapshot[i].ID) > 0; });
      if (answered) continue;
      if (requests > 0 && !sleepContext(taskCtx, clock_, kRequestSpacing)) return;

      // A target already answered by an earlier response of this round keeps
      // that result: should this answer leave it out, nothing would ever
      // replace its querying status.
      for (size_t i : members) {
        if (!results.count(snapshot[i].ID))
          state_.update(gen, snapshot[i].ID, TargetStatus::kQuerying, "");
      }
      const Target& first = snapshot[members.front()];
      std::vector<Product> products;
      products.reserve(members.size());
      for (size_t i : members) products.push_back(snapshot[i].product);

      Result<Availability> answer = query_
                                        ? query_(taskCtx, first.area, first.store, products)
                                        : Result<Availability>(Error("stock query not available"));
      // A pause or quit during the request: its outcome is of no interest.
      if (taskCtx.done()) return;
      ++requests;

      if (answer) {
        cooldowns.erase(key);
        std::optional<Target> picked;
        for (const Target& t : snapshot) {
          if (t.area.ShortCode != first.area.ShortCode) continue;
          auto it = answer->find(t.store.StoreNumber + "." + t.product.Code);
          if (it == answer->end()) continue;
          cooldowns.erase(monitorGroupKey(t));
          results[t.ID] = it->second;
          state_.update(gen, t.ID, it->second ? TargetStatus::kInStock : TargetStatus::kOutOfStock,
                        "");
          if (it->second && !picked) picked = t;
        }
        for (size_t i : members) {
          if (!results.count(snapshot[i].ID))
            state_.update(gen, snapshot[i].ID, TargetStatus::kNoResult,
                          "返回结果未包含所选门店 / SKU");
        }
        if (picked) {
          raiseAlert(taskCtx, gen, *picked);
          return;
        }
        continue;
      }

      const Error& err = answer.error();
      const TargetStatus failure =
          queryErrorStatus_ ? queryErrorStatus_(err) : TargetStatus::kFailed;
      std::string detail = err.message();
      if (coolsStore(failure)) {
        auto cd = cooldowns.find(key);
        Duration backoff =
            StockRetryBackoff(cd != cooldowns.end() ? cd->second.backoff : Duration{0});
        cooldowns[key] = storeCooldown{clock_.steadyNow() + backoff, backoff};
        detail = format("%s；仅该门店冷却 %d 秒，其他门店继续监控", err.message(),
                        wholeSeconds(backoff));
      }
      for (size_t i : members) state_.update(gen, snapshot[i].ID, failure, detail);
      state_.logFor(gen, first.store.CityStoreName + "：" + detail);
    }

    if (taskCtx.done()) return;

    // Cooldowns and the wait are measured on the monotonic reading; the wall
    // clock gives only NextAt.
    const SteadyTime now = clock_.steadyNow();
    int cooling = 0;
    std::optional<SteadyTime> earliest;
    for (const auto& [key, members] : groups) {
      auto cd = cooldowns.find(key);
      if (cd == cooldowns.end() || cd->second.retryAt <= now) continue;
      ++cooling;
      if (!earliest || cd->second.retryAt < *earliest) earliest = cd->second.retryAt;
    }
    const bool allCooling = cooling > 0 && static_cast<size_t>(cooling) == groups.size();
    Duration wait = kRoundInterval;
    if (allCooling) wait = std::max(Duration{0}, *earliest - now);

    const MonitorPhase nextPhase = allCooling    ? MonitorPhase::kAllCooling
                                   : cooling > 0 ? MonitorPhase::kSomeCooling
                                                 : MonitorPhase::kWaitingNextRound;
    const std::string message =
        cooling == 0 ? format("本轮发送 %d 次请求，%d 秒后重试", requests, wholeSeconds(wait))
                     : format("本轮发送 %d 次请求，%d 个门店单独冷却，%d 秒后继续", requests,
                              cooling, wholeSeconds(wait));
    if (!state_.endRound(gen, unixMillis(clock_.now() + wait), nextPhase, message)) return;
    if (!sleepContext(taskCtx, clock_, wait)) return;
  }
}

}  // namespace tingchao
