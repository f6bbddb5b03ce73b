/*
 * Fetches an area's stores and products side by side, merges them into the known catalog, saves
 * the result and hands it on. A failed fetch costs just its own half: the old list stands in for
 * it, and the error is returned after the catalog has been installed. A failed cache write returns
 * before that point, so the caller keeps its old catalog.
 */
#include "catalog/refresh.h"

#include <optional>

#include "base/diag.h"
#include "base/tasks.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "catalog/catalog_service.h"
#include "catalog/merge.h"
#include "catalog/phone_products.h"
#include "catalog/store_directory.h"
#include "catalog/watch_products.h"
#include "site/apple_urls.h"
#include "site/series.h"

namespace tingchao {

Result<ProductData> FetchProductData(const Context& ctx, const Endpoints& endpoints, Clock& clock,
                                     std::string_view areaCode) {
  ProductData doc;
  // Taken before the first request, so it marks the start of the fetch and not its end.
  doc.UpdateTime = formatLocalDateTime(clock.now());
  doc.AreaCode = std::string(areaCode);
  auto base = appleStoreBaseURL(endpoints, areaCode);
  if (!base) return base.error();
  // One page after another: the store is asked for one page at a time.
  std::optional<Error> refused;  // the first page that answered an error status
  for (const ProductSeries& s : productSeries()) {
    std::string address = *base + std::string(s.path);
    auto products = s.watch ? fetchWatchProducts(ctx, clock, address, s.group, s.type)
                            : fetchSeriesProducts(ctx, clock, address, s.type);
    if (!products) {
      diag(format("Failed to fetch %s: %v", s.group, products.error()));
      // Other failures, such as a time-out, are logged but not remembered; an error status is what
      // can explain an empty result below.
      if (!refused && is(products.error(), errPageStatus)) refused = products.error();
      continue;
    }
    if (!products->empty()) doc.Products.emplace_back(std::string(s.group), std::move(*products));
  }
  if (doc.Products.empty() && refused) {
    // The store refused its pages: that is the news, not an empty catalog.
    constexpr std::string_view prefix = "status code: ";
    std::string_view text = refused->message();
    // Leaves the bare number: "status code: 503" becomes "503", and the message reads "商品页面 HTTP
    // 503".
    if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
    return Error::wrap(format("商品页面 HTTP %s", std::string(text)), *refused);
  }
  if (doc.Products.empty()) return Error(format("no current products found for area %s", areaCode));
  return doc;
}

Result<Catalog> refreshCatalog(const Context& ctx, const CatalogRefreshOptions& options,
                               const std::string& areaCode, const Catalog& current,
                               const std::function<void(const Catalog&)>& install) {
  // Declared outside the block so that they outlive the task, which writes directory by reference.
  // Neither is written by two threads at once, and wait() comes before the first read, so no lock
  // is needed. The endpoints and the clock are used from both threads at the same time and must
  // not be null.
  std::optional<Result<std::vector<Store>>> directory;
  std::optional<Result<ProductData>> fetched;
  {
    TaskGroup storeTask(ctx);
    bool spawned = storeTask.spawn([&](const Context& taskCtx) {
      directory = fetchStoreDirectory(taskCtx, *options.endpoints, *options.clock, areaCode);
    });
    // When no task could be started, the directory is fetched here before the product pages, so it
    // is set either way.
    if (!spawned)
      directory = fetchStoreDirectory(ctx, *options.endpoints, *options.clock, areaCode);
    fetched = FetchProductData(ctx, *options.endpoints, *options.clock, areaCode);
    storeTask.wait();
  }

  std::vector<ProductInfo> products =
      fetched->ok() ? mergeProducts(current.Products, (*fetched)->flatten()) : current.Products;
  std::vector<Store> stores =
      directory->ok() ? mergeStores(current.Stores, **directory) : current.Stores;

  if (!options.settingsPath.empty()) {
    Status written = writeCatalogCache(options.settingsPath, areaCode, stores, products,
                                       formatRFC3339Local(options.clock->now()));
    if (!written) return written.error();
  }

  // Starting from a copy keeps whatever else the catalog carries besides the two lists.
  Catalog refreshed = current;
  refreshed.Stores = std::move(stores);
  refreshed.Products = std::move(products);
  install(refreshed);

  std::optional<Error> productError, storeError;
  if (!fetched->ok()) productError = wrapf("产品：%w", fetched->error());
  if (!directory->ok()) storeError = wrapf("门店：%w", directory->error());
  if (productError && storeError) {
    // Both texts are joined, but just the product error is passed on as the wrapped one; the store
    // error survives as text.
    return Error::wrap(productError->message() + "\n" + storeError->message(), *productError);
  }
  if (productError) return *productError;
  if (storeError) return *storeError;
  return refreshed;
}

}  // namespace tingchao
