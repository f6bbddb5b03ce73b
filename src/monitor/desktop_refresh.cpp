// RefreshCatalog: the catalog of an area refreshed from the online store's
// pages while monitoring is paused.
#include "catalog/refresh.h"
#include "monitor/desktop.h"

namespace tingchao {

Result<Catalog> Desktop::RefreshCatalog(const std::string& areaCode) {
  if (monitor_.running()) return Error("请先暂停监控，再更新目录");
  auto current = GetCatalog(areaCode);
  if (!current) return current.error();
  CatalogRefreshOptions options;
  options.endpoints = &endpoints_;
  options.clock = clock_;
  options.settingsPath = monitor_.settingsPath();
  // No lock is held while the pages load: GetCatalog keeps answering from
  // memory, and the catalog lock is taken only to install the result.
  return refreshCatalog(ctx, options, areaCode, *current,
                        [&](const Catalog& c) { catalogs_.install(areaCode, c); });
}

}  // namespace tingchao
