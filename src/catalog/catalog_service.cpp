/*
 * Puts an area's catalog together from loaded documents and cache files, and writes those cache
 * files. buildCatalog first takes over files from the earlier place, then lets a usable product
 * cache replace the product document and merges a store cache into the list StoreService gives.
 * Reading and writing share the same path functions, so both follow catalogCacheDir's choice of
 * folder. Damaged cache files are set aside and reported, and the build goes on without them. The
 * one lasting state is StoreService's map of lists by locale, which has no lock of its own.
 */
#include "catalog/catalog_service.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/diag.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "catalog/builtin_data.h"
#include "catalog/loaders.h"
#include "catalog/merge.h"

namespace tingchao {

// An empty std::function would throw when called, so it is replaced here once and ByArea can call
// load_ unchecked.
StoreService::StoreService(Loader load) : load_(std::move(load)) {
  if (!load_) load_ = [](std::string_view code) { return LoadStoreData(code); };
}

std::vector<Store> StoreService::ByArea(const Area& area) {
  if (auto it = byLocale_.find(area.Locale); it != byLocale_.end() && !it->second.empty()) {
    return it->second;
  }
  auto data = load_(area.ShortCode);
  if (data && !data->Stores.empty()) {
    // The copy has to be kept before the list is moved out to the caller; the other way round the
    // map would hold a moved-from vector.
    byLocale_[area.Locale] = data->Stores;
    return std::move(data->Stores);
  }
  // A document that loads but lists no stores takes the same way as a failed load, with a cause of
  // its own for the diagnostic line.
  Error cause = data ? Error("no stores in store data") : data.error();
  diag(format("Failed to load store data for %s: %v", area.ShortCode, cause));
  const auto& fallback = fallbackStores();
  auto it = fallback.find(area.Locale);
  if (it == fallback.end() || it->second.empty()) return {};
  // Once the fallback is kept, later calls for this locale return it without trying the loader
  // again, even if a store document has turned up meanwhile.
  byLocale_[area.Locale] = it->second;
  return it->second;
}

StoreService& storeService() {
  // Made on the first call. The language guards that construction against concurrent callers, but
  // not the later calls to ByArea.
  static StoreService service;
  return service;
}

namespace {

std::string appFolder(const std::string& userFolder) {
  return joinPath(joinPath(userFolder, "Corvanto"), "Tingchao2");
}

}  // namespace

std::string catalogCacheDir(const std::string& settingsPath) {
  // The cache of the usual settings file lives in the user's cache folder;
  // a settings file anywhere else (tools, tests) keeps its cache beside it.
  auto config = userConfigDir();
  auto cache = userCacheDir();
  // The paths are compared as text, so another spelling of the same file counts as a settings file
  // elsewhere. If either user folder is unknown, the cache also stays beside the settings file.
  if (config && cache && settingsPath == joinPath(appFolder(*config), "settings.json")) {
    return joinPath(appFolder(*cache), "catalogs");
  }
  return legacyCatalogCacheDir(settingsPath);
}

std::string legacyCatalogCacheDir(const std::string& settingsPath) {
  return joinPath(dirName(settingsPath), "catalogs");
}

void adoptLegacyCatalogCache(const std::string& settingsPath, const std::string& code) {
  const std::string dir = catalogCacheDir(settingsPath);
  const std::string legacy = legacyCatalogCacheDir(settingsPath);
  // With a settings file elsewhere both places are the same folder, and there is nothing to copy.
  if (dir == legacy) return;
  for (const std::string& name : {code + ".json", code + "-stores.json"}) {
    const std::string to = joinPath(dir, name);
    // errno is looked at only after access has failed. Only ENOENT shows that the target is
    // absent; after another error, such as a denied folder, the file may exist and must not be
    // replaced.
    if (::access(to.c_str(), F_OK) == 0 || errno != ENOENT) continue;
    auto text = readFile(joinPath(legacy, name));
    if (!text) continue;
    // The folder is made only once there is text to put in it, so an area without earlier files
    // leaves nothing behind. A failure is only reported, and the other file still gets its turn.
    Status s = makeDirs(dir, 0700);
    if (s) s = writeFileAtomic(to, *text, 0600);
    if (!s) diag(format("Catalog cache %s not taken over: %v", joinPath(legacy, name), s.error()));
  }
}

std::string productCachePath(const std::string& settingsPath, const std::string& code) {
  return joinPath(catalogCacheDir(settingsPath), code + ".json");
}

std::string storeCachePath(const std::string& settingsPath, const std::string& code) {
  return joinPath(catalogCacheDir(settingsPath), code + "-stores.json");
}

namespace {

// A cache file that is there but cannot be read or decoded is kept as
// "<file>.corrupt" (an older copy replaced), so the next refresh does not
// overwrite the only evidence; the catalog goes on without it.
void keepDamagedCache(const std::string& path, const Result<std::string>& text,
                      const std::string& why) {
  const std::string copy = path + ".corrupt";
  // Text that was read is written to the copy, and the original stays until a refresh replaces it.
  // Without text there is nothing to write, so the file itself is renamed, which works even for a
  // folder.
  Status kept = text ? writeFileAtomic(copy, *text, 0600)
                     : (::rename(path.c_str(), copy.c_str()) == 0
                            ? Status{}
                            : Status(systemError("rename", path, errno)));
  if (kept) {
    diag(format("Catalog cache %s is damaged (%s); kept as %s", path, why, copy));
  } else {
    diag(format("Catalog cache %s is damaged (%s); keeping it as %s failed: %v", path, why, copy,
                kept.error()));
  }
}

// The text of a cache file, or nothing when there is none or it cannot be
// read (then it is kept aside).
std::optional<std::string> readCacheText(const std::string& path) {
  auto text = readFile(path);
  if (text) return std::move(*text);
  // A missing file is the normal state before the first refresh and is passed over without a
  // diagnostic line.
  if (!is(text.error(), errNotExist)) keepDamagedCache(path, text, text.error().message());
  return std::nullopt;
}

}  // namespace

std::optional<ProductData> readProductCache(const std::string& settingsPath,
                                            const std::string& code) {
  const std::string path = productCachePath(settingsPath, code);
  auto text = readCacheText(path);
  if (!text) return std::nullopt;
  auto doc = parseJson(*text);
  ProductData data;
  // The test of doc comes first because fromJson dereferences it; the same distinction picks the
  // reason given in the diagnostic line.
  if (!doc || !fromJson(*doc, data)) {
    keepDamagedCache(path, *text, doc ? "not a product document" : doc.error().message());
    return std::nullopt;
  }
  // These documents decoded properly, so they are ignored without being set aside: a file with
  // area_code "hk" under the name cn.json, for instance.
  if (data.AreaCode != code || data.Products.empty()) return std::nullopt;
  return data;
}

std::optional<std::vector<Store>> readStoreCache(const std::string& settingsPath,
                                                 const std::string& code) {
  const std::string path = storeCachePath(settingsPath, code);
  auto text = readCacheText(path);
  if (!text) return std::nullopt;
  auto doc = parseJson(*text);
  std::vector<Store> stores;
  if (!doc || !doc->is_array() || !readList(*doc, "stores", stores)) {
    keepDamagedCache(path, *text, doc ? "not a list of stores" : doc.error().message());
    return std::nullopt;
  }
  return stores;
}

ProductData productCacheDocument(const std::string& code, const std::vector<ProductInfo>& products,
                                 const std::string& updateTime) {
  std::vector<ProductInfo> ordered = products;
  sortCatalogProducts(ordered);
  ProductData doc;
  doc.AreaCode = code;
  doc.UpdateTime = updateTime;
  std::map<std::string, size_t> groupOf;
  for (ProductInfo& p : ordered) {
    // The size before insertion is the index a new group will get; a known Model keeps its first
    // index. Sorted models "Apple Watch SE 3", "iPhone 16", "iPhone 16" give 0, 1, 1. Indexes stay
    // valid when the vector grows, unlike pointers to its elements.
    auto [it, added] = groupOf.emplace(p.Model, doc.Products.size());
    if (added) doc.Products.emplace_back(p.Model, std::vector<ProductInfo>{});
    doc.Products[it->second].second.push_back(std::move(p));
  }
  return doc;
}

Status writeCatalogCache(const std::string& settingsPath, const std::string& code,
                         const std::vector<Store>& stores, const std::vector<ProductInfo>& products,
                         const std::string& updateTime) {
  if (auto s = makeDirs(catalogCacheDir(settingsPath), 0700); !s) return s;
  std::string productText = dumpJson(toJson(productCacheDocument(code, products, updateTime)));
  // Products go first, so a failure here leaves the store file untouched.
  if (auto s = writeFileAtomic(productCachePath(settingsPath, code), productText, 0600); !s) {
    return s;
  }
  // Starts as an array so that no stores are written as []; readStoreCache would treat null as
  // damage.
  Json list = Json::array();
  for (const Store& st : stores) list.push_back(toJson(st));
  return writeFileAtomic(storeCachePath(settingsPath, code), dumpJson(list), 0600);
}

Catalog makeCatalog(std::vector<Store> stores, std::vector<ProductInfo> products) {
  return Catalog{SupportedAreas(), std::move(stores), std::move(products)};
}

Result<Catalog> buildCatalog(const Area& area, const std::string& settingsPath,
                             StoreService& storeLists) {
  const std::string& code = area.ShortCode;
  // A load error is held back until the cache has been tried, since a usable cache can stand in
  // for a missing document.
  auto document = LoadProductData(code);
  // Has to come before both cache reads, or files from the earlier place would be missed in this
  // build.
  if (!settingsPath.empty()) adoptLegacyCatalogCache(settingsPath, code);
  if (!settingsPath.empty()) {
    // The cached products replace the document whole, while the cached stores further down are
    // merged into the loaded list.
    if (auto cached = readProductCache(settingsPath, code)) document = std::move(*cached);
  }
  if (!document) return document.error();

  std::vector<Store> stores = storeLists.ByArea(area);
  if (!settingsPath.empty()) {
    if (auto cached = readStoreCache(settingsPath, code)) stores = mergeStores(stores, *cached);
  }

  std::vector<ProductInfo> products;
  for (auto& [group, items] : document->Products) {
    for (ProductInfo& p : items) {
      p.Color = NormalizeProductColor(p.Color);
      products.push_back(std::move(p));
    }
  }
  // Sorting waits until the colours are normalised, because the colour is part of the sort key.
  sortCatalogProducts(products);
  return makeCatalog(std::move(stores), std::move(products));
}

}  // namespace tingchao
