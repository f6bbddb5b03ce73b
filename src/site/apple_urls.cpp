/*
 * Builds store addresses from a configured base, chosen by the area's table row, and a path
 * constant. Unknown area codes come back as an error, which ShoppingBagURL passes on unchanged.
 */
#include "site/apple_urls.h"

#include "base/text.h"
#include "site/areas.h"

namespace tingchao {
namespace {

// The paths begin with a slash, so any trailing ones are removed to avoid a double slash at the
// join.
std::string withoutTrailingSlash(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

Result<std::string> appleStoreBaseURL(const Endpoints& endpoints, std::string_view areaCode) {
  const AreaRow* area = findAreaRow(areaCode);
  if (!area) return Error(errUnsupportedArea, format("unsupported area code: %s", areaCode));
  // For "hk" the result is the global base plus "/hk"; "us" uses the global base alone.
  switch (area->site) {
    case SiteBase::China:
      return withoutTrailingSlash(endpoints.storeCNBase);
    case SiteBase::Global:
      return withoutTrailingSlash(endpoints.storeGlobalBase);
    case SiteBase::GlobalWithPrefix:
      return withoutTrailingSlash(endpoints.storeGlobalBase) + "/" + std::string(area->code);
  }
  // Reached only if a row holds a value outside the three cases.
  return Error(errUnsupportedArea, format("unsupported area code: %s", areaCode));
}

Result<std::string> ShoppingBagURL(const Endpoints& endpoints, std::string_view areaCode) {
  auto base = appleStoreBaseURL(endpoints, areaCode);
  if (!base) return base.error();
  return *base + std::string(kBagPath);
}

std::string storeListURL(const Endpoints& endpoints) {
  return withoutTrailingSlash(endpoints.storeCNBase) + std::string(kStoreListPath);
}

}  // namespace tingchao
