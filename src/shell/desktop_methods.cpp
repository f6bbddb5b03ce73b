/*
 * Fills a Bridge with one entry per page method, each a small lambda that forwards to the Desktop
 * object. With bind(), the lambda's parameter types decide how the positional JSON arguments are
 * decoded, and its return type decides how the answer is encoded. The stock statistics entry uses
 * add() instead, so it receives the raw argument array and checks it itself. The lambdas hold the
 * Desktop by reference, so it must outlive every call made through the bridge.
 */
#include "shell/desktop_methods.h"

#include <map>
#include <string>

#include "base/json.h"
#include "base/text.h"
#include "monitor/desktop.h"
#include "shell/bridge.h"

namespace tingchao {

// The string names are what callers use to reach a method, so renaming one here breaks the page
// even though the C++ still compiles.
void registerDesktopMethods(Bridge& b, Desktop& d) {
  b.bind("GetState", [&d] { return d.GetStateJson(); });
  b.bind("AddTargets", [&d](const std::string& area, const std::vector<std::string>& stores,
                            const std::string& code) { return d.AddTargets(area, stores, code); });
  b.bind("RemoveTarget", [&d](const std::string& id) { return d.RemoveTarget(id); });
  b.bind("ClearTargets", [&d] { return d.ClearTargets(); });
  b.bind("SaveBark", [&d](const std::string& address) { return d.SaveBark(address); });
  b.bind("ImportLegacy", [&d] { return d.ImportLegacy(); });
  b.bind("Start", [&d] { return d.Start(); });
  // The braces without a return make this a method with no result, so the page receives null on
  // success.
  b.bind("Pause", [&d] { d.Pause(); });
  b.bind("AlertShown", [&d](const std::string& id) { d.AlertShown(id); });
  b.bind("DismissAlert", [&d] { d.DismissAlert(); });
  b.bind("OpenBag", [&d](const std::string& id) { return d.OpenBag(id); });
  b.bind("OpenPurchase", [&d](const std::string& id) { return d.OpenPurchase(id); });
  b.bind("GetSystemNotificationStatus", [&d] { return d.GetSystemNotificationStatus(); });
  b.bind("EnableSystemNotifications", [&d] { return d.EnableSystemNotifications(); });
  b.bind("GetCatalog", [&d](const std::string& area) { return d.GetCatalog(area); });
  b.bind("RefreshCatalog", [&d](const std::string& area) { return d.RefreshCatalog(area); });
  // The filter record: a member that is not a text (null, a number, ...)
  // counts as empty and is left out of the query.
  b.add("GetStockStatistics", [&d](const Json& args) -> Result<std::string> {
    // Repeats by hand the count check that bind() gives the other entries. A value that is not an
    // array is reported as 0 arguments.
    if (!args.is_array() || args.size() != 1) {
      return Error(errBadArguments, format("GetStockStatistics：需要 1 个参数，收到 %d 个",
                                           args.is_array() ? args.size() : 0));
    }
    const Json& record = args[0];
    // Null is accepted and means no filters; a number, text or array is refused.
    if (!record.is_object() && !record.is_null()) {
      return Error(errBadArguments, "GetStockStatistics：第 1 个参数应为对象");
    }
    std::map<std::string, std::string> filters;
    if (record.is_object()) {
      for (auto it = record.begin(); it != record.end(); ++it) {
        // For example {"a":"1","b":2,"c":null} becomes a map holding just a = "1".
        if (it.value().is_string()) filters[it.key()] = it.value().get<std::string>();
      }
    }
    auto doc = d.GetStockStatistics(filters);
    // Passes the failure on as it is; on success the document goes back already serialised as
    // text.
    if (!doc) return doc.error();
    return dumpJson(*doc);
  });
  b.bind("CheckForUpdates", [&d] { return d.CheckForUpdates(); });
  b.bind("GetAppInfo", [&d] { return d.GetAppInfo(); });
  b.bind("OpenDownloads", [&d] { d.OpenDownloads(); });
  b.bind("InstallUpdate", [&d] { return d.InstallUpdate(); });
  b.bind("OpenShop", [&d] { d.OpenShop(); });
  b.bind("OpenShopProduct", [&d](const std::string& id) { return d.OpenShopProduct(id); });
  b.bind("CopyShopProductLink", [&d](const std::string& id) { return d.CopyShopProductLink(id); });
  b.bind("OpenUsageArticle", [&d] { d.OpenUsageArticle(); });
  b.bind("OpenFeedback", [&d] { d.OpenFeedback(); });
  b.bind("GetPreferences", [&d] { return d.GetPreferences(); });
  // The value stays undecoded JSON, so SetPreference receives whatever type the page sent.
  b.bind("SetPreference",
         [&d](const std::string& name, const Json& value) { return d.SetPreference(name, value); });
}

}  // namespace tingchao
