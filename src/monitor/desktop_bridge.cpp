/*
 * Makes methods of a Desktop callable by name through a Bridge. Each entry is a lambda that
 * forwards its arguments to the method of the same name and passes back what it returns; state,
 * locking and error texts stay in Desktop.
 */
#include "monitor/desktop.h"
#include "shell/bridge.h"

namespace tingchao {

// The lambdas hold d by reference, so the Desktop must outlive every call made through b. The
// names are plain strings that callers must match exactly; the compiler does not notice when one
// side is renamed.
void registerDesktopMethods(Bridge& b, Desktop& d) {
  b.bind("GetState", [&d] { return d.GetState(); });
  b.bind("AddTargets", [&d](const std::string& area, const std::vector<std::string>& stores,
                            const std::string& code) { return d.AddTargets(area, stores, code); });
  b.bind("RemoveTarget", [&d](const std::string& id) { return d.RemoveTarget(id); });
  b.bind("ClearTargets", [&d] { return d.ClearTargets(); });
  b.bind("SaveBark", [&d](const std::string& address) { return d.SaveBark(address); });
  b.bind("ImportLegacy", [&d] { return d.ImportLegacy(); });
  b.bind("Start", [&d] { return d.Start(); });
  b.bind("Pause", [&d] { d.Pause(); });
  b.bind("AlertShown", [&d](const std::string& id) { d.AlertShown(id); });
  b.bind("DismissAlert", [&d] { d.DismissAlert(); });
  b.bind("OpenBag", [&d](const std::string& id) { return d.OpenBag(id); });
  b.bind("OpenPurchase", [&d](const std::string& id) { return d.OpenPurchase(id); });
  b.bind("GetSystemNotificationStatus", [&d] { return d.GetSystemNotificationStatus(); });
  b.bind("EnableSystemNotifications", [&d] { return d.EnableSystemNotifications(); });
  b.bind("GetCatalog", [&d](const std::string& area) { return d.GetCatalog(area); });
  b.bind("RefreshCatalog", [&d](const std::string& area) { return d.RefreshCatalog(area); });
  // The page passes one object of filters. An argument of another type is refused with an error
  // that begins with the name bound here, before d is called.
  b.bind("GetStockStatistics", [&d](const std::map<std::string, std::string>& filters) {
    return d.GetStockStatistics(filters);
  });
  b.bind("CheckForUpdates", [&d] { return d.CheckForUpdates(); });
  b.bind("GetAppInfo", [&d] { return d.GetAppInfo(); });
  b.bind("OpenDownloads", [&d] { d.OpenDownloads(); });
  b.bind("InstallUpdate", [&d] { return d.InstallUpdate(); });
  b.bind("OpenShop", [&d] { d.OpenShop(); });
  b.bind("OpenShopProduct", [&d](const std::string& id) { return d.OpenShopProduct(id); });
  b.bind("CopyShopProductLink",
         [&d](const std::string& id) { return d.CopyShopProductLink(id); });
  b.bind("OpenUsageArticle", [&d] { d.OpenUsageArticle(); });
  b.bind("OpenFeedback", [&d] { d.OpenFeedback(); });
}

}  // namespace tingchao
