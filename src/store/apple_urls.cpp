/*
 * Builds store addresses from the configured base addresses, with trailing slashes cut first so
 * that an appended path never starts with a double slash.
 */
#include "store/apple_urls.h"

#include "base/text.h"

namespace tingchao {
namespace {

std::string withoutTrailingSlash(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

// Area codes match exactly, in lower case. "cn" and "us" have a base of their own; "uk" becomes
// the global base plus "/uk".
Result<std::string> appleStoreBaseURL(const Endpoints& endpoints, std::string_view areaCode) {
  if (areaCode == "cn") return withoutTrailingSlash(endpoints.storeCNBase);
  if (areaCode == "us") return withoutTrailingSlash(endpoints.storeGlobalBase);
  if (areaCode == "hk" || areaCode == "jp" || areaCode == "sg" || areaCode == "uk" ||
      areaCode == "au") {
    return withoutTrailingSlash(endpoints.storeGlobalBase) + "/" + std::string(areaCode);
  }
  return Error(errUnsupportedArea, format("unsupported area code: %s", areaCode));
}

Result<std::string> ShoppingBagURL(const Endpoints& endpoints, std::string_view areaCode) {
  auto base = appleStoreBaseURL(endpoints, areaCode);
  // An unsupported area's error is passed on unchanged.
  if (!base) return base.error();
  return *base + std::string(kBagPath);
}

std::string storeListURL(const Endpoints& endpoints) {
  return withoutTrailingSlash(endpoints.storeCNBase) + std::string(kStoreListPath);
}

}  // namespace tingchao
