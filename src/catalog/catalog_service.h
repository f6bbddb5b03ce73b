// Building an area's catalog from the built-in data and the catalog cache, and
// writing that cache.
//
// Cache files live in the folder "catalogs" beside the settings file:
//   <code>.json         a ProductData document grouped by Model, "update_time"
//                       in RFC 3339 with the local offset
//   <code>-stores.json  a JSON array of Store objects, in merge order
// both compact, mode 0600, in a folder of mode 0700. They are read only when
// an area is first built in a process; the catalog refresh writes them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "catalog/catalog.h"
#include "site/records.h"

namespace tingchao {

// The store lists of the areas, by Locale, each loaded once and kept for the
// rest of the process.
//
// Not thread-safe: its one caller (the catalog build) runs under the
// catalog lock.
class StoreService {
 public:
  using Loader = std::function<Result<StoreData>(std::string_view code)>;
  // `load` defaults to LoadStoreData.
  explicit StoreService(Loader load = {});

  // The area's stores: the kept list, else the area's store document, else
  // (with a diagnostic line) its fallbackStores entry, else an empty list.
  // Never fails; an empty answer is not kept.
  std::vector<Store> ByArea(const Area& area);

 private:
  Loader load_;
  std::map<std::string, std::vector<Store>> byLocale_;
};

// The process-wide instance used by GetCatalog.
StoreService& storeService();

// Paths of the cache, given the settings file's path (which must not be empty).
// The usual settings file ($XDG_CONFIG_HOME/Corvanto/Tingchao2/settings.json)
// has its cache in $XDG_CACHE_HOME/Corvanto/Tingchao2/catalogs; any other
// settings file has it beside itself, in "catalogs".
std::string catalogCacheDir(const std::string& settingsPath);
// Where earlier versions kept the cache: "catalogs" beside the settings file.
std::string legacyCatalogCacheDir(const std::string& settingsPath);
// Copies the cache files of `code` from the earlier place into the cache
// folder where the cache folder has none, so that a cache written by an
// earlier version is still read. The earlier files stay as they are.
void adoptLegacyCatalogCache(const std::string& settingsPath, const std::string& code);
std::string productCachePath(const std::string& settingsPath, const std::string& code);
std::string storeCachePath(const std::string& settingsPath, const std::string& code);

// The product cache of `code` when it is usable: it reads, parses as a
// ProductData, its "area_code" equals `code` exactly and it holds at least one
// group. Anything else is nullopt, silently.
std::optional<ProductData> readProductCache(const std::string& settingsPath,
                                            const std::string& code);
// The store cache of `code` when it reads and parses as a Store array.
std::optional<std::vector<Store>> readStoreCache(const std::string& settingsPath,
                                                 const std::string& code);

// The product cache document: the variants grouped by Model (groups in order
// of their first variant in catalog product order, each group in catalog
// product order).
ProductData productCacheDocument(const std::string& code, const std::vector<ProductInfo>& products,
                                 const std::string& updateTime);

// Creates the cache folder (0700, with missing parents) and writes both cache
// files of `code` (0600, replacing them). `updateTime` goes into the product
// document as it is (RFC 3339 with the local offset). The first failure is
// returned as it stands; a failure may leave one file written.
Status writeCatalogCache(const std::string& settingsPath, const std::string& code,
                         const std::vector<Store>& stores, const std::vector<ProductInfo>& products,
                         const std::string& updateTime);

// A Catalog of the given lists with all of SupportedAreas.
Catalog makeCatalog(std::vector<Store> stores, std::vector<ProductInfo> products);

// Builds the catalog of `area` from scratch (steps after the in-memory lookup
// of GetCatalog): the product document or a usable product cache, the area's
// stores merged with a store cache, colours normalised, products in catalog
// product order. An empty `settingsPath` means no cache. Fails with the
// product loader's error when there is neither a document nor a cache.
// REQUIRES: the caller serialises calls that share `stores`.
Result<Catalog> buildCatalog(const Area& area, const std::string& settingsPath,
                             StoreService& stores);

}  // namespace tingchao
