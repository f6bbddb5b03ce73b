// Desktop: the back-end facade. One instance per process holds the monitor
// state, the Bark address, the monitoring task's cancel function and
// generation, and the in-memory catalogs; the page calls its bound methods
// (registered in registerDesktopMethods) and polls GetState.
//
// Locks: `mu` guards the monitor state, `bark`, `generation`, `cancel`,
// `reported` and every write of the settings file; `catalogMu` guards
// `catalog`. The two are never held together, and neither is held across
// network traffic, a wait, a browser call or a notification call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/endpoints.h"
#include "base/error.h"
#include "base/tasks.h"
#include "catalog/catalog.h"
#include "monitor/state.h"
#include "shell/shell.h"
#include "site/records.h"
#include "update/update_info.h"

namespace tingchao {

class Bridge;
class githubUpdater;

// Availability keyed by store number "." part number ("R683.MYEV3CH/A").
using Availability = std::map<std::string, bool>;
using StockQuery =
    std::function<Result<Availability>(const Context& ctx, const Area& area, const Store& store,
                                       const std::vector<Product>& products)>;
using StockErrorStatus = std::function<std::string(const Error& err)>;

struct DesktopOptions {
  Endpoints endpoints;
  Clock* clock = &Clock::system();
  // The pickup query and its failure classifier; the program entry hands in
  // the store module's; tests may hand in their own.
  StockQuery query;
  StockErrorStatus queryErrorStatus;
  // Extra CA bundle for the Bark and statistics clients (tests only).
  std::string caFile;
};

class Desktop {
 public:
  Desktop(githubUpdater* updater, DesktopOptions options);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Lifecycle hooks called by the shell. startup stores the application
  // context and the shell, then loads the settings file; it runs before any
  // other caller exists. shutdown performs Pause and waits for background
  // tasks to finish.
  void startup(const Context& ctx, Shell& shell);
  void shutdown(const Context& ctx);

  // ---- Bound methods (callable from the page by name) ----
  State GetState();
  Result<int> AddTargets(const std::string& areaCode, const std::vector<std::string>& storeNumbers,
                         const std::string& productCode);
  Status RemoveTarget(const std::string& id);
  Status ClearTargets();
  Status SaveBark(const std::string& address);
  Result<int> ImportLegacy();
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

  // ---- Internal operations ----
  void addLog(const std::string& message);
  // Writes the settings file from the current list and Bark address.
  Status saveLocked();                         // REQUIRES: mu held
  void logLocked(const std::string& message);  // REQUIRES: mu held
  // The steps of Pause: cancel the task, advance the generation, mark the
  // state paused, turn "查询中" back into "等待".
  void pauseLocked();  // REQUIRES: mu held
  // The only way the monitoring task writes a status; false when the
  // generation is stale, monitoring stopped or the ID unknown.
  bool update(uint64_t gen, const std::string& id, const std::string& status,
              const std::string& detail);

  const std::string& settingsPath() const { return settingsPath_; }
  Clock& clock() { return *clock_; }
  const Endpoints& endpoints() const { return endpoints_; }
  // Waits for every background task started so far (tests).
  void waitForTasks() { tasks_.wait(); }

 private:
  void loadSettings();
  std::string nowRFC3339() const;
  void runMonitor(const Context& ctx, uint64_t gen);
  // Hands over an in-stock target found by the monitoring task.
  void raiseAlert(const Context& ctx, uint64_t gen, const Target& target);
  void openURL(const std::string& url);
  // Replaces the in-memory catalog of `code` (takes catalogMu).
  void installCatalog(const std::string& code, Catalog c);

  // Set once at construction.
  StockQuery query;
  StockErrorStatus queryErrorStatus;
  githubUpdater* updater;
  Endpoints endpoints_;
  Clock* clock_;
  std::string caFile_;

  // Written once by startup, read without a lock afterwards.
  Context ctx = Context::background();
  Shell* shell_ = nullptr;
  std::string settingsPath_;

  std::mutex mu;
  CancelFunc cancel;        // GUARDED_BY(mu)
  uint64_t generation = 0;  // GUARDED_BY(mu)
  State state;              // GUARDED_BY(mu)
  std::string bark;         // GUARDED_BY(mu)
  std::string reported;     // GUARDED_BY(mu)

  std::mutex catalogMu;
  std::map<std::string, Catalog> catalog;  // GUARDED_BY(catalogMu)

  // Declared last: destroyed first, so every task is joined while the
  // members it uses still exist.
  TaskGroup tasks_;
};

std::unique_ptr<Desktop> NewDesktop(githubUpdater* updater, DesktopOptions options);

// Registers every bound method of `desktop` in `bridge`.
void registerDesktopMethods(Bridge& bridge, Desktop& desktop);

}  // namespace tingchao
