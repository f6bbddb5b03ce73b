// The catalog service of Desktop: GetCatalog builds an area's catalog once and
// keeps it in memory for the rest of the process.
#include "catalog/catalog_service.h"
#include "monitor/desktop.h"

namespace tingchao {

Result<Catalog> Desktop::GetCatalog(const std::string& areaCode) {
  auto area = areaFor(areaCode);
  if (!area) return area.error();
  // Held for the whole build, file reads included, so two first requests for
  // an area build it once; storeService relies on it too.
  std::lock_guard lock(catalogMu);
  if (auto it = catalog.find(areaCode); it != catalog.end()) return it->second;
  auto built = buildCatalog(*area, settingsPath_, storeService());
  if (!built) return built.error();
  catalog[areaCode] = *built;
  return built;
}

void Desktop::installCatalog(const std::string& code, Catalog c) {
  std::lock_guard lock(catalogMu);
  catalog[code] = std::move(c);
}

}  // namespace tingchao
