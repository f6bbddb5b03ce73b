/*
 * Builds a product's page address from the area's site base and either a purchase path or a part
 * number, depending on whether the type's series is a watch. The area is checked first, then the
 * type, then the path or part, so input with several problems reports the earliest.
 */
#include "catalog/purchase_url.h"

#include "base/text.h"
#include "base/text_unicode.h"
#include "site/apple_urls.h"
#include "site/series.h"

namespace tingchao {
Result<std::string> ProductPurchaseURL(const Endpoints& endpoints, std::string_view areaCode,
                                       std::string_view type, std::string_view partNumber,
                                       std::string_view purchasePath) {
  auto base = appleStoreBaseURL(endpoints, areaCode);
  if (!base) return base.error();
  const ProductSeries* series = seriesOfType(type);
  if (!series) return Error(format("unsupported product type: %s", type));

  // A watch's page is its series' buy page or a page below it; a phone's is
  // named by its part number.
  if (series->watch) {
    std::string_view basePath = series->path;
    std::string_view path = trimUnicodeSpace(purchasePath);
    if (path.empty()) path = basePath;
    // "/shop/buy-watch/apple-watch" must not admit ".../apple-watch-se".
    bool below =
        startsWith(path, basePath) && path.size() > basePath.size() && path[basePath.size()] == '/';
    // A full address is refused here too, since it does not begin with the series' path.
    if (path != basePath && !below) {
      return Error(format("invalid purchase path for product type %s", type));
    }
    return *base + std::string(path);
  }

  // White space goes first so that a slash before it can be stripped: "/MYEV3CH/A/ " gives
  // "MYEV3CH/A", and " // " ends up empty.
  std::string_view part = trimUnicodeSpace(partNumber);
  while (!part.empty() && part.front() == '/') part.remove_prefix(1);
  while (!part.empty() && part.back() == '/') part.remove_suffix(1);
  if (part.empty()) return Error("part number is empty");
  return *base + std::string(kProductPathPrefix) + std::string(part);
}

}  // namespace tingchao
