/*
 * Guards the monitor's shared state with one mutex, and ties each change of the saved data to a
 * write of the settings file. An edit changes memory first, calls saveLocked, and restores the
 * earlier value if that fails. A monitoring run starts in begin, which hands out a generation
 * number; the task passes it back with its later calls, and a number that no longer matches makes
 * them do nothing. Pausing advances the generation, so results still on their way are dropped even
 * if the task notices its cancellation late.
 */
#include "monitor/monitor_state.h"

#include <set>
#include <utility>

#include "base/files.h"
#include "base/timefmt.h"

namespace tingchao {
namespace {

inline constexpr const char* kPauseFirst = "请先暂停监控";

// A settings file that cannot be decoded is kept under this name beside it
// before anything replaces it (an older copy is replaced).
std::string damagedCopyPath(const std::string& settingsPath) { return settingsPath + ".corrupt"; }

}  // namespace

void MonitorState::loadSettings() {
  auto dir = userConfigDir();
  if (!dir) {
    addLog("无法定位配置目录：" + dir.error().message());
    return;
  }
  // The path is stored before the file is read, so a missing or unreadable file still leaves
  // saveLocked a place to write.
  settingsPath_ = joinPath(joinPath(joinPath(*dir, "Corvanto"), "Tingchao2"), "settings.json");
  auto data = readFile(settingsPath_);
  if (!data) {
    // No file yet is an ordinary first start: the defaults stay and nothing is logged.
    if (is(data.error(), errNotExist)) return;
    addLog("读取配置失败：" + data.error().message());
    return;
  }
  auto decoded = readSavedSettings(*data);
  if (!decoded) {
    std::string line = "配置文件损坏，未加载：" + decoded.error().message();
    MutexLock lock(mu);
    if (Status kept = writeFileAtomic(damagedCopyPath(settingsPath_), *data, 0600); kept) {
      line += "；原文件已另存为 settings.json.corrupt";
    } else {
      // Tried again before the first save, which fails while it cannot be
      // made: the user's watch list is not overwritten without a copy.
      line += "；另存为 settings.json.corrupt 失败：" + kept.error().message();
      damagedPending_ = std::move(*data);
    }
    logLocked(line);
    return;
  }
  savedSettings& saved = *decoded;
  MutexLock lock(mu);
  bark = saved.Bark;
  // Without a list in the file, the Items the state was built with stay in place.
  if (saved.hasItems) state.Items = std::move(saved.Items);
  // BarkConfigured is derived from `bark`, so whatever changes the address must refresh it too.
  state.BarkConfigured = !bark.empty();
  prefs = saved.prefs;
  otherMembers = std::move(saved.others);
}

Status MonitorState::save() {
  MutexLock lock(mu);
  return saveLocked();
}

// Does not undo anything itself: a caller that changed memory beforehand has to restore it when
// this returns an error.
Status MonitorState::saveLocked() {
  if (settingsPath_.empty()) return Error("配置目录不可用");
  if (auto s = makeDirs(dirName(settingsPath_), 0700); !s) return s;
  // The pending copy is released only after it is written, so a failure here keeps it for the next
  // save and leaves the settings file untouched.
  if (damagedPending_) {
    if (auto s = writeFileAtomic(damagedCopyPath(settingsPath_), *damagedPending_, 0600); !s) {
      return s;
    }
    damagedPending_.reset();
  }
  savedSettings doc;
  doc.Items = state.Items;
  doc.Bark = bark;
  doc.prefs = prefs;
  doc.others = otherMembers;
  return writeFileAtomic(settingsPath_, settingsText(doc), 0600);
}

void MonitorState::addLog(const std::string& message) {
  MutexLock lock(mu);
  logLocked(message);
}

void MonitorState::logLocked(const std::string& message) {
  state.Logs.push_back(Entry{formatClockTime(clock_.now()), message});
  // Drops the oldest entries from the front; one entry over the limit removes exactly one.
  if (state.Logs.size() > kMaxLogEntries) {
    state.Logs.erase(
        state.Logs.begin(),
        state.Logs.begin() + static_cast<std::ptrdiff_t>(state.Logs.size() - kMaxLogEntries));
  }
}

// Reads only the clock, not the guarded state, so it can be called with `mu` already held.
std::string MonitorState::nowRFC3339() const { return formatRFC3339Local(clock_.now()); }

State MonitorState::snapshot() {
  MutexLock lock(mu);
  // Copy-construction gives new lists and a new alert record: the snapshot
  // shares no memory with the live state.
  return state;
}

std::string MonitorState::snapshotJson() {
  // Polled many times a second: start from the last size, so the text is
  // written without regrowing.
  JsonWriter w(-1, lastSnapshotSize_.load(std::memory_order_relaxed) + 1024);
  {
    MutexLock lock(mu);
    writeJson(w, state);
  }
  std::string text = w.take();
  // Stored after the lock is released: overlapping callers may overwrite each other's size, which
  // affects only how much the next call reserves.
  lastSnapshotSize_.store(text.size(), std::memory_order_relaxed);
  return text;
}

bool MonitorState::running() {
  MutexLock lock(mu);
  return state.Running;
}

// Returns a copy, which stays valid after the lock is released and the list changes.
std::optional<Target> MonitorState::find(const std::string& id) {
  MutexLock lock(mu);
  for (const Target& t : state.Items) {
    if (t.ID == id) return t;
  }
  return std::nullopt;
}

// ---- Watch list and Bark address ----

int MonitorState::appendLocked(std::vector<Target>& candidates) {
  std::set<std::string> present;
  for (const Target& t : state.Items) present.insert(t.ID);
  int added = 0;
  for (Target& t : candidates) {
    // The insert both tests and records the ID, so repeats among the candidates are dropped as
    // well: with A in the list, candidates B, A, B append one B and return 1.
    if (!present.insert(t.ID).second) continue;
    state.Items.push_back(std::move(t));
    ++added;
  }
  return added;
}

Result<int> MonitorState::addTargets(std::vector<Target> candidates) {
  MutexLock lock(mu);
  if (state.Running) return Error(kPauseFirst);
  // Copied rather than moved, because appendLocked still needs the current entries to detect
  // duplicates.
  std::vector<Target> previous = state.Items;
  int added = appendLocked(candidates);
  if (auto s = saveLocked(); !s) {
    state.Items = std::move(previous);
    return s.error();
  }
  return added;
}

Result<int> MonitorState::importTargets(std::vector<Target> candidates,
                                        const std::string& newBark) {
  MutexLock lock(mu);
  if (state.Running) return Error(kPauseFirst);
  std::vector<Target> previousItems = state.Items;
  std::string previousBark = bark;
  int added = appendLocked(candidates);
  bark = newBark;
  if (auto s = saveLocked(); !s) {
    // List and address were saved as one document, so both go back together.
    state.Items = std::move(previousItems);
    bark = std::move(previousBark);
    return s.error();
  }
  // Set only after the save succeeded, so the failure path has no flag to restore.
  state.BarkConfigured = !bark.empty();
  return added;
}

Status MonitorState::removeTarget(const std::string& id) {
  MutexLock lock(mu);
  if (state.Running) return Error(kPauseFirst);
  std::vector<Target> previous = state.Items;
  // An unknown ID removes nothing, yet the file is still saved and the call succeeds.
  std::erase_if(state.Items, [&id](const Target& t) { return t.ID == id; });
  if (auto s = saveLocked(); !s) {
    state.Items = std::move(previous);
    return s;
  }
  return {};
}

Status MonitorState::clearTargets() {
  MutexLock lock(mu);
  if (state.Running) return Error(kPauseFirst);
  std::vector<Target> previous = std::move(state.Items);
  // A moved-from vector has no guaranteed contents, so it is cleared explicitly before the save
  // reads it.
  state.Items.clear();
  if (auto s = saveLocked(); !s) {
    state.Items = std::move(previous);
    return s;
  }
  return {};
}

Status MonitorState::saveBark(const std::string& address) {
  MutexLock lock(mu);
  std::string previous = bark;
  bark = address;
  if (auto s = saveLocked(); !s) {
    bark = std::move(previous);
    return s;
  }
  state.BarkConfigured = !bark.empty();
  return {};
}

// ---- Preferences ----

Preferences MonitorState::preferences() {
  MutexLock lock(mu);
  return prefs;
}

Status MonitorState::setPreference(const std::string& key, const Json& value) {
  MutexLock lock(mu);
  Preferences previous = prefs;
  // The qualified name selects the free function, which edits `prefs` in place; that is why the
  // previous value is copied first.
  if (auto s = tingchao::setPreference(prefs, key, value); !s) return s;
  if (auto s = saveLocked(); !s) {
    prefs = std::move(previous);
    return s;
  }
  return {};
}

// ---- The monitoring run ----

Result<std::optional<RunTicket>> MonitorState::begin(const Context& parent) {
  MutexLock lock(mu);
  // An empty optional inside a successful result tells the caller that a task already runs, as
  // distinct from an error.
  if (state.Running) return std::optional<RunTicket>();
  if (state.Items.empty()) return Error("请先添加要监控的产品和门店");
  auto [child, cancelChild] = Context::withCancel(parent);
  cancel = cancelChild;
  // Advancing the number makes earlier tickets stale. If it was 4, this run gets 5; a pause then
  // makes it 6, and an update carrying 5 is refused.
  RunTicket ticket{child, ++generation};
  state.Running = true;
  state.Alert.reset();
  state.NextAt = 0;
  state.Phase = phase::kQuerying;
  logLocked("开始监控");
  return std::optional<RunTicket>(std::move(ticket));
}

void MonitorState::abandon(uint64_t gen) {
  MutexLock lock(mu);
  if (generation == gen) {
    state.Running = false;
    state.Phase = phase::kPaused;
  }
}

void MonitorState::pause() {
  MutexLock lock(mu);
  pauseLocked();
}

void MonitorState::pauseLocked() {
  // No cancel function exists until the first begin, and pause may be called before that.
  if (cancel) cancel();
  ++generation;
  state.Running = false;
  state.NextAt = 0;
  state.Phase = phase::kPaused;
  for (Target& t : state.Items) {
    // With the task cancelled, no result would replace the querying status, so it is reset here;
    // finished results are kept.
    if (t.Status == status::kQuerying) t.Status = status::kWaiting;
  }
}

bool MonitorState::update(uint64_t gen, const std::string& id, const std::string& newStatus,
                          const std::string& detail) {
  MutexLock lock(mu);
  // Running is checked besides the generation because recordAlert stops the run without advancing
  // the number.
  if (gen != generation || !state.Running) return false;
  for (Target& t : state.Items) {
    if (t.ID != id) continue;
    t.Status = newStatus;
    t.Detail = detail;
    // CheckedAt is the time of the last outcome, so a target that is merely being queried keeps
    // its earlier time.
    if (newStatus != status::kQuerying) t.CheckedAt = nowRFC3339();
    return true;
  }
  return false;
}

std::optional<std::vector<Target>> MonitorState::beginRound(uint64_t gen) {
  MutexLock lock(mu);
  if (generation != gen) return std::nullopt;
  state.NextAt = 0;
  state.Phase = phase::kQuerying;
  // The task gets its own copy, which it can walk during requests without holding the lock.
  return state.Items;
}

bool MonitorState::endRound(uint64_t gen, int64_t nextAt, const std::string& newPhase,
                            const std::string& message) {
  MutexLock lock(mu);
  if (generation != gen) return false;
  state.NextAt = nextAt;
  state.Phase = newPhase;
  logLocked(message);
  return true;
}

void MonitorState::logFor(uint64_t gen, const std::string& message) {
  MutexLock lock(mu);
  if (generation == gen) logLocked(message);
}

// ---- The alert ----

void MonitorState::failAlert(uint64_t gen, const std::string& id, const std::string& why) {
  MutexLock lock(mu);
  // A pause or restart since the result arrived wins here too: only the
  // current task marks its target and pauses.
  if (generation != gen || !state.Running) return;
  for (Target& t : state.Items) {
    if (t.ID != id) continue;
    // Set before pauseLocked runs, which resets only targets still querying and so leaves this
    // failure visible.
    t.Status = status::kFailed;
    t.Detail = why;
    t.CheckedAt = nowRFC3339();
    break;
  }
  logLocked(why);
  // Pause, in the same holding of the lock.
  pauseLocked();
}

std::optional<std::string> MonitorState::recordAlert(uint64_t gen, const Context& taskCtx,
                                                     const Target& target) {
  MutexLock lock(mu);
  // The context is checked too, since cancelling its parent ends the task without changing the
  // generation.
  if (generation != gen || taskCtx.done()) return std::nullopt;
  Target alert = target;
  alert.Status = status::kInStock;
  alert.CheckedAt = nowRFC3339();
  state.Alert = std::move(alert);
  // Stops the run directly instead of through pauseLocked: the generation and the task's context
  // stay as they are, and the phase reads alerted rather than paused.
  state.Running = false;
  state.NextAt = 0;
  state.Phase = phase::kAlerted;
  // Forgetting the last report lets this alert be reported even if its ID and CheckedAt equal
  // those of the previous one.
  reported.clear();
  logLocked(target.store.CityStoreName + " " + target.product.Title + " 有货");
  // An empty address is still a recorded alert; only nullopt means that nothing was recorded.
  return bark;
}

std::optional<Target> MonitorState::takeAlertToReport(const std::string& id) {
  MutexLock lock(mu);
  if (!state.Alert || state.Alert->ID != id) return std::nullopt;
  // The check time is part of the key, so a later alert for the same target counts as a new one.
  std::string key = state.Alert->ID + state.Alert->CheckedAt;
  if (reported == key) return std::nullopt;
  // Marked in the same holding of the lock as the test, so of two simultaneous callers only one
  // receives the alert.
  reported = std::move(key);
  return *state.Alert;
}

void MonitorState::dismissAlert() {
  MutexLock lock(mu);
  // Removes just the alert, leaving phase and run flags alone; takeAlertToReport then finds
  // nothing to report.
  state.Alert.reset();
}

}  // namespace tingchao
