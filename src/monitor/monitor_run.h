// MonitorRun: Start and the monitoring task (rounds over the watch list, one
// request per store, per-store cooldowns) and the alert step that follows the
// first in-stock result. It owns no lock: every read and write of the monitor
// state is one call of MonitorState, made between the requests, waits,
// browser and notification calls, never around them. The cooldowns are
// private to each task.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/endpoints.h"
#include "base/error.h"
#include "base/tasks.h"
#include "monitor/monitor_state.h"
#include "monitor/shell.h"
#include "site/records.h"
#include "site/status.h"

namespace tingchao {

// Availability keyed by store number "." part number ("R683.MYEV3CH/A").
using Availability = std::map<std::string, bool>;
using StockQuery =
    std::function<Result<Availability>(const Context& ctx, const Area& area, const Store& store,
                                       const std::vector<Product>& products)>;
using StockErrorStatus = std::function<TargetStatus(const Error& err)>;

struct MonitorRunOptions {
  StockQuery query;
  StockErrorStatus queryErrorStatus;
  const Endpoints* endpoints = nullptr;
  Clock* clock = nullptr;
  // Extra CA bundle for the Bark client (tests only).
  std::string caFile;
  // The hand-off command of the push channels.
  std::string appriseCommand = "apprise";
  // Called after the task stops monitoring by itself (an alert, a failed
  // alert, a task that could not start), holding no lock.
  std::function<void()> stopped;
};

class MonitorRun {
 public:
  // `state`, `tasks` and the endpoints outlive the run; tasks are started in
  // `tasks`.
  MonitorRun(MonitorState& state, TaskGroup& tasks, MonitorRunOptions options);

  // The application context and the shell; set once by Desktop::startup
  // before any other caller exists, read without a lock afterwards.
  void attach(const Context& ctx, Shell* shell) {
    ctx_ = ctx;
    shell_ = shell;
  }

  // Starts a monitoring task unless one runs; fails when the list is empty.
  Status start();

 private:
  // What one monitoring task keeps from round to round, and one round of
  // it (monitor_run.cpp).
  struct Task;
  struct Round;
  using StoreMembers = std::vector<size_t>;  // a store's targets, as indices into the round

  // The monitoring task of generation `gen`: rounds until it is paused,
  // quits, or hands a find to the alert step.
  void run(const Context& taskCtx, uint64_t gen);
  // Asks every store of the round that is not cooling, in key order. False
  // when the task ends: its context is done or an alert was raised.
  bool runRound(Task& task, Round& round);
  // One store's request: its targets read "querying" (those not already
  // answered this round), then the query runs.
  Result<Availability> queryStore(const Task& task, const Round& round,
                                  const StoreMembers& members);
  // Records a store's answer for every target of the round it covers. The
  // first target found in stock, if any.
  std::optional<Target> recordAnswer(Task& task, Round& round, const std::string& key,
                                     const StoreMembers& members, const Availability& answer);
  // Records a failed request; a throttled store starts or lengthens its
  // cooldown.
  void recordFailure(Task& task, const Round& round, const std::string& key,
                     const StoreMembers& members, const Error& err);
  // Ends the round (its phase, message and NextAt) and waits for the next.
  // False when the task ends.
  bool waitForNextRound(const Task& task, const Round& round);
  // Hands over an in-stock target found by the task of `gen`.
  void raiseAlert(const Context& taskCtx, uint64_t gen, const Target& target);

  MonitorState& state_;
  TaskGroup& tasks_;
  StockQuery query_;
  StockErrorStatus queryErrorStatus_;
  const Endpoints& endpoints_;
  Clock& clock_;
  std::string caFile_;
  std::string appriseCommand_;
  std::function<void()> stopped_;

  Context ctx_ = Context::background();
  Shell* shell_ = nullptr;
};

}  // namespace tingchao
