/*
 * Ties the monitor's state, its background tasks and the run that drives them to the shell and the
 * observers. startup() attaches the context and shell before it loads settings and possibly
 * starts. Start() and Pause() change the run first and then tell the observers.
 */
#include "monitor/desktop.h"

#include "base/diag.h"

namespace tingchao {

// Members are initialised in declaration order, so clock_ and caFile_ must be declared before
// run_, which uses the clock and moves options.caFile away. run_ also keeps pointers into this
// object.
Desktop::Desktop(githubUpdater* updaterRef, DesktopOptions options)
    : updater(updaterRef),
      endpoints_(std::move(options.endpoints)),
      clock_(options.clock ? options.clock : &Clock::system()),
      caFile_(options.caFile),
      appriseCommand_(options.appriseCommand),
      startAtLaunch_(options.startAtLaunch),
      monitor_(*clock_),
      run_(monitor_, tasks_,
           MonitorRunOptions{std::move(options.query), std::move(options.queryErrorStatus),
                             &endpoints_, clock_, std::move(options.caFile), options.appriseCommand,
                             [this] { notifyRunning(); }}) {}

// The body runs before members are destroyed, so the tasks are stopped while monitor_ and run_
// still exist.
Desktop::~Desktop() { tasks_.stop(); }

std::unique_ptr<Desktop> NewDesktop(githubUpdater* updater, DesktopOptions options) {
  return std::make_unique<Desktop>(updater, std::move(options));
}

void Desktop::startup(const Context& appCtx, Shell& shell) {
  ctx = appCtx;
  shell_ = &shell;
  run_.attach(appCtx, &shell);
  monitor_.loadSettings();
  notifyPreferences();
  const bool resume = monitor_.preferences().resumeOnLaunch;
  // An empty item list prevents an automatic start. If both triggers are set, the log names the
  // saved setting.
  if ((resume || startAtLaunch_) && !monitor_.snapshot().Items.empty()) {
    monitor_.addLog(resume ? "已按设置“启动后自动继续监控”开始监控"
                           : "已按启动参数 --start 开始监控");
    if (auto s = Start(); !s) monitor_.addLog("无法开始监控：" + s.error().message());
  }
}

void Desktop::shutdown(const Context&) {
  Pause();
  tasks_.stop();
}

void Desktop::notifyRunning() {
  if (observers_.empty()) return;
  const bool now = monitor_.running();
  for (RunObserver* o : observers_) o->runningChanged(now);
}

void Desktop::notifyPreferences() {
  if (observers_.empty()) return;
  const Preferences prefs = monitor_.preferences();
  for (RunObserver* o : observers_) o->preferencesChanged(prefs);
}

State Desktop::GetState() { return monitor_.snapshot(); }

JsonText Desktop::GetStateJson() { return {monitor_.snapshotJson()}; }

Status Desktop::Start() {
  // Observers are told even when starting fails, as notifyRunning() reads the actual state.
  Status s = run_.start();
  notifyRunning();
  return s;
}

void Desktop::Pause() {
  monitor_.pause();
  notifyRunning();
}

void openURLThrough(Shell* shell, const Context& ctx, const std::string& url) {
  if (!shell) {
    diag("no shell to open " + url);
    return;
  }
  if (auto s = shell->openURL(ctx, url); !s) diag("open " + url + ": " + s.error().message());
}

void Desktop::OpenShop() { openURL(endpoints_.shopPage); }
void Desktop::OpenUsageArticle() { openURL(endpoints_.usageArticle); }
void Desktop::OpenFeedback() { openURL(endpoints_.feedbackPage); }

}  // namespace tingchao
