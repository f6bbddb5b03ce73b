// RefreshCatalog: the catalog of an area refreshed from the online store's
// pages while monitoring is paused.
#include "catalog/refresh.h"
#include "monitor/desktop.h"

namespace tingchao {

Result<Catalog> Desktop::RefreshCatalog(const std::string& areaCode) {
  {
    std::lock_guard lock(mu);
    if (state.Running) return Error("请先暂停监控，再更新目录");
  }
  auto current = GetCatalog(areaCode);
  if (!current) return current.error();
  CatalogRefreshOptions options;
  options.endpoints = &endpoints_;
  options.clock = clock_;
  options.settingsPath = settingsPath_;
  // No lock is held while the pages load: GetCatalog keeps answering from
  // memory, and catalogMu is taken only to install the result.
  return refreshCatalog(ctx, options, areaCode, *current,
                        [&](const Catalog& c) { installCatalog(areaCode, c); });
}

}  // namespace tingchao
