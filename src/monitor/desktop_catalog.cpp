// The catalog service of Desktop: GetCatalog builds an area's catalog once and
// keeps it in memory for the rest of the process.
#include "catalog/catalog_service.h"
#include "monitor/catalog_cache.h"
#include "monitor/desktop.h"

namespace tingchao {

Result<Catalog> CatalogCache::get(const Area& area, const std::string& settingsPath) {
  MutexLock lock(mu);
  if (auto it = catalogs.find(area.ShortCode); it != catalogs.end()) return it->second;
  auto built = buildCatalog(area, settingsPath, storeService());
  if (!built) return built.error();
  catalogs[area.ShortCode] = *built;
  return built;
}

void CatalogCache::install(const std::string& areaCode, Catalog c) {
  MutexLock lock(mu);
  catalogs[areaCode] = std::move(c);
}

Result<Catalog> Desktop::GetCatalog(const std::string& areaCode) {
  auto area = areaFor(areaCode);
  if (!area) return area.error();
  return catalogs_.get(*area, monitor_.settingsPath());
}

}  // namespace tingchao
