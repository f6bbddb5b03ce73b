// CatalogCache: the in-memory catalog of each area, built once per process
// and replaced by a refresh. Its lock is never held together with the monitor
// lock (monitor/monitor_state.h).
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "base/sync.h"
#include "catalog/catalog.h"
#include "site/records.h"

namespace tingchao {

class CatalogCache {
 public:
  // The catalog of `area`, built on first use from the built-in data and the
  // caches beside `settingsPath`. The lock is held for the whole build, file
  // reads included, so two first requests for an area build it once; the
  // store service relies on that too.
  Result<Catalog> get(const Area& area, const std::string& settingsPath) EXCLUDES(mu);
  // Replaces the catalog of `areaCode`.
  void install(const std::string& areaCode, Catalog c) EXCLUDES(mu);

 private:
  Mutex mu;
  std::map<std::string, Catalog> catalogs GUARDED_BY(mu);
};

}  // namespace tingchao
