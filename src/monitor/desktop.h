// Desktop: the back-end facade. One instance per process; the page calls its
// bound methods (registered in the Bridge by shell/desktop_methods.h) and
// polls GetState. Desktop wires three parts and holds no lock itself:
//   MonitorState (monitor/monitor_state.h): the watch list and statuses, the
//     run log, the alert, the Bark address, the monitoring task's generation
//     and cancel function, and the settings file, under the monitor lock;
//   MonitorRun (monitor/monitor_run.h): Start, the monitoring task with its
//     cooldowns, and the alert step; no lock of its own;
//   CatalogCache (monitor/catalog_cache.h): the in-memory catalogs, under the
//     catalog lock.
// The two locks are never held together, and neither is held across network
// traffic, a wait, a browser call or a notification call; each part's
// methods take and release its lock inside one call.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/endpoints.h"
#include "base/error.h"
#include "base/tasks.h"
#include "catalog/catalog.h"
#include "monitor/catalog_cache.h"
#include "monitor/monitor_run.h"
#include "monitor/monitor_state.h"
#include "monitor/run_observer.h"
#include "monitor/shell.h"
#include "monitor/state.h"
#include "push/push.h"
#include "site/records.h"
#include "update/update_info.h"

namespace tingchao {

class githubUpdater;

struct DesktopOptions {
  Endpoints endpoints;
  Clock* clock = &Clock::system();
  // The pickup query and its failure classifier; the program entry hands in
  // the store module's; tests may hand in their own.
  StockQuery query;
  StockErrorStatus queryErrorStatus;
  // Extra CA bundle for the Bark and statistics clients (tests only).
  std::string caFile;
  // The command that takes push URLs of other schemes (a name on PATH or a
  // path).
  std::string appriseCommand = "apprise";
  // startup starts monitoring when the watch list is not empty, whatever
  // "resumeOnLaunch" says (`tingchao --headless --start`).
  bool startAtLaunch = false;
};

class Desktop {
 public:
  Desktop(githubUpdater* updater, DesktopOptions options);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Lifecycle hooks called by the shell. startup stores the application
  // context and the shell, then loads the settings file and, when
  // "resumeOnLaunch" is on (or startAtLaunch was given) and the watch list is
  // not empty, starts monitoring with one log line that says so; it runs
  // before any other caller exists. shutdown performs Pause and waits for
  // background tasks to finish.
  void startup(const Context& ctx, Shell& shell);
  void shutdown(const Context& ctx);

  // ---- Bound methods (callable from the page by name) ----
  State GetState();
  // GetState's JSON form as the page receives it, written without copying
  // the state first (the path the Bridge takes).
  JsonText GetStateJson();
  Result<int> AddTargets(const std::string& areaCode, const std::vector<std::string>& storeNumbers,
                         const std::string& productCode);
  Status RemoveTarget(const std::string& id);
  Status ClearTargets();
  Status SaveBark(const std::string& address);
  // The number of targets added from the chosen file; no value when the
  // user closed the file dialog without choosing one.
  Result<std::optional<int>> ImportLegacy();
  Status Start();
  void Pause();
  void AlertShown(const std::string& id);
  void DismissAlert();
  Status OpenBag(const std::string& id);
  Status OpenPurchase(const std::string& id);
  Result<bool> GetSystemNotificationStatus();
  Result<bool> EnableSystemNotifications();
  Result<Catalog> GetCatalog(const std::string& areaCode);
  Result<Catalog> RefreshCatalog(const std::string& areaCode);
  Result<Json> GetStockStatistics(const std::map<std::string, std::string>& filters);
  Result<UpdateInfo> CheckForUpdates();
  AppInfo GetAppInfo();
  void OpenDownloads();
  Status InstallUpdate();
  void OpenShop();
  // The shop item's purchase link (monitor/shop.h): opened in the browser, or
  // put on the clipboard; lookup and clipboard failures are returned.
  Status OpenShopProduct(const std::string& id);
  Status CopyShopProductLink(const std::string& id);
  void OpenUsageArticle();
  void OpenFeedback();
  // Push channels beside the Bark address (monitor/desktop_push.h). The page
  // sees each as its id, kind and masked label, never its URL.
  std::vector<PushChannelInfo> GetPushChannels();
  Result<PushChannelInfo> AddPushChannel(const std::string& url);
  Status RemovePushChannel(const std::string& id);
  // Sends a test push on the channel (the id "bark": the Bark address) and
  // waits for the outcome; the error's text is the failure's reason.
  Status TestPush(const std::string& id);
  // The user's preferences (monitor/preferences.h), every one under its key.
  Json GetPreferences();
  // Sets one preference and saves the settings file; the preferences after
  // the change. Unknown names and values of the wrong type are refused.
  Result<Json> SetPreference(const std::string& name, const Json& value);

  // Adds an observer of the running state and the preferences; before
  // startup. It must outlive shutdown.
  void addObserver(RunObserver& observer) { observers_.push_back(&observer); }
  // Whether monitoring runs.
  bool running() { return monitor_.running(); }

  // Adds a line to the run log.
  void addLog(const std::string& message) { monitor_.addLog(message); }
  // The settings file; empty when the configuration folder is unknown.
  const std::string& settingsPath() const { return monitor_.settingsPath(); }
  Clock& clock() { return *clock_; }
  const Endpoints& endpoints() const { return endpoints_; }
  // Waits for every background task started so far (tests).
  void waitForTasks() { tasks_.wait(); }

 private:
  void openURL(const std::string& url) { openURLThrough(shell_, ctx, url); }
  PushEnv pushEnv() const;
  // Tells the observers the running state as it is now.
  void notifyRunning();
  void notifyPreferences();

  // Set once at construction.
  githubUpdater* updater;
  Endpoints endpoints_;
  Clock* clock_;
  std::string caFile_;
  std::string appriseCommand_;
  bool startAtLaunch_;
  // Filled before startup, read without a lock afterwards.
  std::vector<RunObserver*> observers_;

  // Written once by startup, read without a lock afterwards.
  Context ctx = Context::background();
  Shell* shell_ = nullptr;

  MonitorState monitor_;
  CatalogCache catalogs_;
  MonitorRun run_;

  // Declared last: destroyed first, so every task is joined while the parts
  // it uses still exist.
  TaskGroup tasks_;
};

std::unique_ptr<Desktop> NewDesktop(githubUpdater* updater, DesktopOptions options);

}  // namespace tingchao
