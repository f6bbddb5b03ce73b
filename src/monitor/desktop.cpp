#include "monitor/desktop.h"

#include "base/diag.h"
#include "base/files.h"
#include "base/timefmt.h"

namespace tingchao {

Desktop::Desktop(githubUpdater* updaterRef, DesktopOptions options)
    : query(std::move(options.query)),
      queryErrorStatus(std::move(options.queryErrorStatus)),
      updater(updaterRef),
      endpoints_(std::move(options.endpoints)),
      clock_(options.clock ? options.clock : &Clock::system()),
      caFile_(std::move(options.caFile)) {}

Desktop::~Desktop() { tasks_.stop(); }

std::unique_ptr<Desktop> NewDesktop(githubUpdater* updater, DesktopOptions options) {
  return std::make_unique<Desktop>(updater, std::move(options));
}

void Desktop::startup(const Context& appCtx, Shell& shell) {
  ctx = appCtx;
  shell_ = &shell;
  loadSettings();
}

void Desktop::shutdown(const Context&) {
  Pause();
  tasks_.stop();
}

void Desktop::loadSettings() {
  auto dir = userConfigDir();
  if (!dir) {
    addLog("无法定位配置目录：" + dir.error().message());
    return;
  }
  settingsPath_ = joinPath(joinPath(joinPath(*dir, "Corvanto"), "Tingchao2"), "settings.json");
  auto data = readFile(settingsPath_);
  if (!data) {
    if (is(data.error(), errNotExist)) return;
    addLog("读取配置失败：" + data.error().message());
    return;
  }
  auto decoded = readSavedSettings(*data);
  if (!decoded) {
    addLog("配置文件损坏，未加载：" + decoded.error().message());
    return;
  }
  savedSettings& saved = *decoded;
  std::lock_guard lock(mu);
  bark = saved.Bark;
  if (saved.hasItems) state.Items = std::move(saved.Items);
  state.BarkConfigured = !bark.empty();
}

Status Desktop::saveLocked() {
  if (settingsPath_.empty()) return Error("配置目录不可用");
  if (auto s = makeDirs(dirName(settingsPath_), 0700); !s) return s;
  savedSettings doc;
  doc.Items = state.Items;
  doc.Bark = bark;
  JsonWriter w(2);
  writeJson(w, doc);
  return writeFileAtomic(settingsPath_, w.str(), 0600);
}

void Desktop::addLog(const std::string& message) {
  std::lock_guard lock(mu);
  logLocked(message);
}

void Desktop::logLocked(const std::string& message) {
  state.Logs.push_back(Entry{formatClockTime(clock_->now()), message});
  if (state.Logs.size() > kMaxLogEntries) {
    state.Logs.erase(
        state.Logs.begin(),
        state.Logs.begin() + static_cast<std::ptrdiff_t>(state.Logs.size() - kMaxLogEntries));
  }
}

State Desktop::GetState() {
  std::lock_guard lock(mu);
  // Copy-construction gives new lists and a new alert record: the snapshot
  // shares no memory with the live state.
  return state;
}

void Desktop::Pause() {
  std::lock_guard lock(mu);
  pauseLocked();
}

void Desktop::pauseLocked() {
  if (cancel) cancel();
  ++generation;
  state.Running = false;
  state.NextAt = 0;
  state.Phase = phase::kPaused;
  for (Target& t : state.Items) {
    if (t.Status == status::kQuerying) t.Status = status::kWaiting;
  }
}

bool Desktop::update(uint64_t gen, const std::string& id, const std::string& newStatus,
                     const std::string& detail) {
  std::lock_guard lock(mu);
  if (gen != generation || !state.Running) return false;
  for (Target& t : state.Items) {
    if (t.ID != id) continue;
    t.Status = newStatus;
    t.Detail = detail;
    if (newStatus != status::kQuerying) t.CheckedAt = nowRFC3339();
    return true;
  }
  return false;
}

std::string Desktop::nowRFC3339() const { return formatRFC3339Local(clock_->now()); }

void Desktop::openURL(const std::string& url) {
  if (!shell_) {
    diag("no shell to open " + url);
    return;
  }
  if (auto s = shell_->openURL(ctx, url); !s) diag("open " + url + ": " + s.error().message());
}

void Desktop::OpenShop() { openURL(endpoints_.shopPage); }
void Desktop::OpenUsageArticle() { openURL(endpoints_.usageArticle); }
void Desktop::OpenFeedback() { openURL(endpoints_.feedbackPage); }

}  // namespace tingchao
