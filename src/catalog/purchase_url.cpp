#include "catalog/purchase_url.h"

#include "base/text.h"
#include "base/text_unicode.h"
#include "store/apple_urls.h"

namespace tingchao {
namespace {

struct TypeCode {
  std::string_view code;
  std::string_view watchBasePath;  // empty for phones (page by part number)
};

// Every product type the purchase address accepts.
constexpr TypeCode kTypeCodes[] = {
    {"iphoneduo", ""},
    {"iphone18pro", ""},
    {"iphone18promax", ""},
    {"iphone16", ""},
    {"iphone16plus", ""},
    {"iphone16pro", ""},
    {"iphone16promax", ""},
    {"watchs12", kBuyAppleWatchPath},
    {"watchse3", kBuyAppleWatchSEPath},
    {"watchultra4", kBuyAppleWatchUltraPath},
};

const TypeCode* findType(std::string_view code) {
  for (const TypeCode& t : kTypeCodes) {
    if (t.code == code) return &t;
  }
  return nullptr;
}

}  // namespace

Result<std::string> ProductPurchaseURL(const Endpoints& endpoints, std::string_view areaCode,
                                       std::string_view type, std::string_view partNumber,
                                       std::string_view purchasePath) {
  auto base = appleStoreBaseURL(endpoints, areaCode);
  if (!base) return base.error();
  const TypeCode* t = findType(type);
  if (!t) return Error(format("unsupported product type: %s", type));

  if (!t->watchBasePath.empty()) {
    std::string_view path = trimUnicodeSpace(purchasePath);
    if (path.empty()) path = t->watchBasePath;
    // "/shop/buy-watch/apple-watch" must not admit ".../apple-watch-se".
    bool below = startsWith(path, t->watchBasePath) && path.size() > t->watchBasePath.size() &&
                 path[t->watchBasePath.size()] == '/';
    if (path != t->watchBasePath && !below) {
      return Error(format("invalid purchase path for product type %s", type));
    }
    return *base + std::string(path);
  }

  std::string_view part = trimUnicodeSpace(partNumber);
  while (!part.empty() && part.front() == '/') part.remove_prefix(1);
  while (!part.empty() && part.back() == '/') part.remove_suffix(1);
  if (part.empty()) return Error("part number is empty");
  return *base + std::string(kProductPathPrefix) + std::string(part);
}

}  // namespace tingchao
