// Bound methods whose modules are not in this build yet. Each answers the
// same "not available" error; the stub of a method is deleted when its real
// implementation lands.
#include "monitor/desktop.h"

namespace tingchao {
namespace {
Error notYet() { return Error("此功能尚未提供"); }
}  // namespace

// -- catalog refresh --
Result<Catalog> Desktop::RefreshCatalog(const std::string&) { return notYet(); }

// -- monitoring and alerts --
Status Desktop::Start() { return notYet(); }
void Desktop::runMonitor(const Context&, uint64_t) {}
void Desktop::raiseAlert(const Context&, uint64_t, const Target&) {}
void Desktop::AlertShown(const std::string&) {}
void Desktop::DismissAlert() {}
Status Desktop::OpenBag(const std::string&) { return notYet(); }
Status Desktop::OpenPurchase(const std::string&) { return notYet(); }
Result<bool> Desktop::GetSystemNotificationStatus() { return notYet(); }
Result<bool> Desktop::EnableSystemNotifications() { return notYet(); }
Result<Json> Desktop::GetStockStatistics(const std::map<std::string, std::string>&) {
  return notYet();
}

// -- self-update --
Result<UpdateInfo> Desktop::CheckForUpdates() { return notYet(); }
AppInfo Desktop::GetAppInfo() { return AppInfo{"linux", kAppVersion, endpoints_.repository}; }
void Desktop::OpenDownloads() {}
Status Desktop::InstallUpdate() { return notYet(); }

}  // namespace tingchao
