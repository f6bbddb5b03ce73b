#include "monitor/desktop.h"

#include "base/diag.h"

namespace tingchao {

Desktop::Desktop(githubUpdater* updaterRef, DesktopOptions options)
    : updater(updaterRef),
      endpoints_(std::move(options.endpoints)),
      clock_(options.clock ? options.clock : &Clock::system()),
      caFile_(options.caFile),
      appriseCommand_(options.appriseCommand),
      monitor_(*clock_),
      run_(monitor_, tasks_,
           MonitorRunOptions{std::move(options.query), std::move(options.queryErrorStatus),
                             &endpoints_, clock_, std::move(options.caFile),
                             options.appriseCommand}) {}

Desktop::~Desktop() { tasks_.stop(); }

std::unique_ptr<Desktop> NewDesktop(githubUpdater* updater, DesktopOptions options) {
  return std::make_unique<Desktop>(updater, std::move(options));
}

void Desktop::startup(const Context& appCtx, Shell& shell) {
  ctx = appCtx;
  shell_ = &shell;
  run_.attach(appCtx, &shell);
  monitor_.loadSettings();
}

void Desktop::shutdown(const Context&) {
  Pause();
  tasks_.stop();
}

State Desktop::GetState() { return monitor_.snapshot(); }

JsonText Desktop::GetStateJson() { return {monitor_.snapshotJson()}; }

Status Desktop::Start() { return run_.start(); }

void Desktop::Pause() { monitor_.pause(); }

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
