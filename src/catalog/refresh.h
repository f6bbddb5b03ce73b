// The catalog refresh: an area's current stores and product variants read
// from the online store's public pages and folded into what is known.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/endpoints.h"
#include "base/error.h"
#include "catalog/catalog.h"
#include "site/records.h"

namespace tingchao {

// Reads the six series' buy pages (site/series.h) of the area one after another and returns
// a document with one group per series that yielded variants; "update_time"
// is the local date and time ("2026-09-12 21:03:20"). A failing series is
// written to the diagnostic log ("Failed to fetch %s: %v") and skipped.
// Errors: the site base's ("unsupported area code: %s"), or "no current
// products found for area %s" when no series yielded anything.
Result<ProductData> FetchProductData(const Context& ctx, const Endpoints& endpoints, Clock& clock,
                                     std::string_view areaCode);

struct CatalogRefreshOptions {
  const Endpoints* endpoints = nullptr;
  Clock* clock = nullptr;
  // The settings file's path; empty: no cache is written.
  std::string settingsPath;
};

// Refreshes the catalog `current` of `areaCode`: fetches the store directory
// on a task of its own while the product pages are read in the calling
// thread, merges what succeeded into `current` (merges never remove), writes
// both cache files (also when both fetches failed: they then hold the
// previous lists with a new "update_time"), then hands the new catalog to
// `install`. A folder or file failure is returned as it stands and nothing
// is installed. When a fetch failed the new catalog is still installed and
// the result is the failure: "产品：" and the product fetch's error, "门店："
// and the directory fetch's, or both on two lines, product first.
// Holds no lock; `install` is called once, at the end, from this thread.
Result<Catalog> refreshCatalog(const Context& ctx, const CatalogRefreshOptions& options,
                               const std::string& areaCode, const Catalog& current,
                               const std::function<void(const Catalog&)>& install);

}  // namespace tingchao
