// libFuzzer target: the watch scraper on hostile pages (raw, or the input
// right after the product selection marker, chosen by the first byte).
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "catalog/watch_products.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string page;
  if (data[0] & 1) {
    page = "<script>window.x = {productSelectionData: ";
    page.append(input);
  } else {
    page.assign(input);
  }
  static const char* kTypes[] = {"watchs12", "watchse3", "watchultra4", "iphone16"};
  const char* type = kTypes[(data[0] >> 1) % 4];
  auto products = tingchao::parseWatchProducts(page, "Apple Watch", type);
  if (products.ok()) {
    std::string_view base = tingchao::watchBasePath(type);
    for (const auto& p : *products) {
      // A purchase path is the base path or lies under it; the page's own
      // letter case is kept, so the comparison ignores it.
      if (!tingchao::toLowerASCII(p.PurchasePath).starts_with(tingchao::toLowerASCII(base))) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
