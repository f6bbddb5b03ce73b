// MonitorState: the part of Desktop behind its one monitor lock. It holds the
// watch list with every target's status, the run flags and phase, the run
// log, the alert, the Bark address, the monitoring task's generation and
// cancel function, the alert last reported, and the settings file.
//
// These live under one lock because the operations on them decide and change
// in one holding: watch-list edits check that monitoring is paused, save the
// settings file and undo on a failed save; Start checks the list and marks
// the state running; the monitoring task writes a status only while its
// generation is current. Each public method is one such holding; the
// ...Locked functions stay private. No method makes network traffic, waits,
// or calls the browser or notifications while holding the lock; the
// settings file is written under it, so memory and file stay in step.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "monitor/state.h"

namespace tingchao {

// A monitoring task's claim: its context and generation.
struct RunTicket {
  Context ctx;
  uint64_t gen = 0;
};

class MonitorState {
 public:
  explicit MonitorState(Clock& clock) : clock_(clock) {}
  MonitorState(const MonitorState&) = delete;
  MonitorState& operator=(const MonitorState&) = delete;

  // Locates the settings file in the user's configuration folder and loads
  // it; problems become log lines. Runs before any other caller exists;
  // settingsPath() is fixed afterwards.
  void loadSettings() EXCLUDES(mu);
  // Empty when the configuration folder could not be located.
  const std::string& settingsPath() const { return settingsPath_; }
  // Writes the settings file from the current list and Bark address.
  Status save() EXCLUDES(mu);

  // A copy of the state that shares no memory with the live one.
  State snapshot() EXCLUDES(mu);
  // The state's JSON form, written in one holding of the lock (no copy).
  std::string snapshotJson() EXCLUDES(mu);
  bool running() EXCLUDES(mu);
  std::optional<Target> find(const std::string& id) EXCLUDES(mu);
  void addLog(const std::string& message) EXCLUDES(mu);

  // ---- Watch list and Bark address ----
  // Each refuses while monitoring runs, saves the settings file and puts the
  // previous list and address back when the save fails.
  //
  // Appends the candidates whose IDs are not in the list yet, in order; the
  // number appended.
  Result<int> addTargets(std::vector<Target> candidates) EXCLUDES(mu);
  // addTargets, and the Bark address replaced by `bark` (the 1.x import).
  Result<int> importTargets(std::vector<Target> candidates, const std::string& bark) EXCLUDES(mu);
  Status removeTarget(const std::string& id) EXCLUDES(mu);
  Status clearTargets() EXCLUDES(mu);
  // Allowed while monitoring runs.
  Status saveBark(const std::string& address) EXCLUDES(mu);

  // ---- Preferences ----
  Preferences preferences() EXCLUDES(mu);
  // Sets one preference and saves the settings file; the previous value is
  // put back when the save fails. Allowed while monitoring runs.
  Status setPreference(const std::string& key, const Json& value) EXCLUDES(mu);

  // ---- The monitoring run ----
  // Marks the state running under a new generation with a child of `parent`
  // as the task's context. Nothing (and no error) when already running; an
  // error when the list is empty.
  Result<std::optional<RunTicket>> begin(const Context& parent) EXCLUDES(mu);
  // The task of `gen` could not be started: back to paused, unless a pause
  // or a new start came first.
  void abandon(uint64_t gen) EXCLUDES(mu);
  // Cancels the task, advances the generation, marks the state paused and
  // turns "查询中" back into "等待".
  void pause() EXCLUDES(mu);
  // The only way the monitoring task writes a status; false when the
  // generation is stale, monitoring stopped or the ID unknown.
  bool update(uint64_t gen, const std::string& id, const std::string& status,
              const std::string& detail) EXCLUDES(mu);
  // Starts a round of `gen`: the list as it stands, phase "正在查询". Nothing
  // when the generation is stale.
  std::optional<std::vector<Target>> beginRound(uint64_t gen) EXCLUDES(mu);
  // Ends a round of `gen` with the next round's time, the phase and a log
  // line; false when the generation is stale.
  bool endRound(uint64_t gen, int64_t nextAt, const std::string& phase, const std::string& message)
      EXCLUDES(mu);
  // A log line of the task of `gen`, dropped when the generation is stale.
  void logFor(uint64_t gen, const std::string& message) EXCLUDES(mu);

  // ---- The alert ----
  // The alert step could not build the bag address: the target is marked
  // failed with `why`, which is logged, and monitoring pauses. Only while the
  // task of `gen` is current and running.
  void failAlert(uint64_t gen, const std::string& id, const std::string& why) EXCLUDES(mu);
  // Records `target` as the alert and pauses for it. The Bark address, or
  // nothing when the generation is stale or `taskCtx` cancelled.
  std::optional<std::string> recordAlert(uint64_t gen, const Context& taskCtx, const Target& target)
      EXCLUDES(mu);
  // The alert to report when `id` is the one shown and it was not reported
  // yet; marks it reported.
  std::optional<Target> takeAlertToReport(const std::string& id) EXCLUDES(mu);
  void dismissAlert() EXCLUDES(mu);

 private:
  Status saveLocked() REQUIRES(mu);
  void logLocked(const std::string& message) REQUIRES(mu);
  void pauseLocked() REQUIRES(mu);
  int appendLocked(std::vector<Target>& candidates) REQUIRES(mu);
  std::string nowRFC3339() const;

  Clock& clock_;
  // Written once by loadSettings, read without the lock afterwards.
  std::string settingsPath_;

  Mutex mu;
  State state GUARDED_BY(mu);
  std::string bark GUARDED_BY(mu);
  uint64_t generation GUARDED_BY(mu) = 0;
  CancelFunc cancel GUARDED_BY(mu);
  std::string reported GUARDED_BY(mu);
  Preferences prefs GUARDED_BY(mu);
  // Members of the settings file this version does not read (kept on save).
  Json otherMembers GUARDED_BY(mu) = Json::object();

  // The damaged settings file read at start while its copy beside it
  // ("settings.json.corrupt") is not made yet: the next save makes it first.
  std::optional<std::string> damagedPending_ GUARDED_BY(mu);

  // Size of the last snapshotJson text (a hint, not state).
  std::atomic<size_t> lastSnapshotSize_{0};
};

}  // namespace tingchao
