// The names of Desktop's bound methods as a value, sorted. desktop.ts checks
// that they are exactly the typed methods; the production build writes them
// to bridge-methods.json, which the application's own tests compare with its
// method table. No browser APIs here: the build configuration imports it.
export const METHOD_NAMES = [
  "AddTargets",
  "AlertShown",
  "CheckForUpdates",
  "ClearTargets",
  "CopyShopProductLink",
  "DismissAlert",
  "EnableSystemNotifications",
  "GetAppInfo",
  "GetCatalog",
  "GetPreferences",
  "GetState",
  "GetStockStatistics",
  "GetSystemNotificationStatus",
  "ImportLegacy",
  "InstallUpdate",
  "OpenBag",
  "OpenDownloads",
  "OpenFeedback",
  "OpenPurchase",
  "OpenShop",
  "OpenShopProduct",
  "OpenUsageArticle",
  "Pause",
  "RefreshCatalog",
  "RemoveTarget",
  "SaveBark",
  "SetPreference",
  "Start",
] as const;
