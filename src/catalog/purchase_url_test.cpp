/*
 * Runs one table of areas, types, part numbers and paths through ProductPurchaseURL and compares
 * the complete address or the complete error text, so a change of wording fails here as well.
 */
#include "catalog/purchase_url.h"

#include <gtest/gtest.h>

namespace tingchao {
namespace {

TEST(ProductPurchaseURL, AddressesAndFailures) {
  Endpoints e;
  // Two different hosts show which base an area picks: "cn" takes the first, while "jp", "uk" and
  // "us" take the second, with "/jp" or "/uk" added and nothing for "us".
  e.storeCNBase = "https://cn.store.test";
  e.storeGlobalBase = "https://store.test";
  // The rows with an unknown area carry a valid phone type and part number, so the area alone can
  // cause the error. The first watch row has a part number and no path, which shows that the part
  // plays no role for watches.
  struct {
    const char* area;
    const char* type;
    const char* part;
    const char* path;
    const char* want;  // the address, or the error text
    bool ok;
  } cases[] = {
      // Phones: by part number, its inner "/" kept.
      {"cn", "iphone18pro", "MYEV3CH/A", "", "https://cn.store.test/shop/product/MYEV3CH/A", true},
      {"cn", "iphone16", "/MYEV3CH/A/ ", "", "https://cn.store.test/shop/product/MYEV3CH/A", true},
      {"jp", "iphone16pro", "MYMC3J/A", "", "https://store.test/jp/shop/product/MYMC3J/A", true},
      {"us", "iphoneduo", "MX0A3LL/A", "", "https://store.test/shop/product/MX0A3LL/A", true},
      {"cn", "iphone16", "", "", "part number is empty", false},
      {"cn", "iphone16", " // ", "", "part number is empty", false},
      // Watches: the configuration page, or a page below it.
      {"cn", "watchse3", "MXEA3CH/A", "", "https://cn.store.test/shop/buy-watch/apple-watch-se",
       true},
      {"uk", "watchse3", "", "  /shop/buy-watch/apple-watch-se/40mm-gps-midnight  ",
       "https://store.test/uk/shop/buy-watch/apple-watch-se/40mm-gps-midnight", true},
      {"cn", "watchs12", "", "/shop/buy-watch/apple-watch",
       "https://cn.store.test/shop/buy-watch/apple-watch", true},
      {"cn", "watchse3", "", "/shop/buy-watch/apple-watch-ultra/49mm",
       "invalid purchase path for product type watchse3", false},
      {"cn", "watchs12", "", "/shop/buy-watch/apple-watch-se/40mm",
       "invalid purchase path for product type watchs12", false},
      {"cn", "watchse3", "", "/shop/buy-watch/apple-watch-se-x",
       "invalid purchase path for product type watchse3", false},
      {"cn", "watchultra4", "", "https://elsewhere.test/shop/buy-watch/apple-watch-ultra",
       "invalid purchase path for product type watchultra4", false},
      // Unknown types and areas.
      {"cn", "ipad", "MX1", "", "unsupported product type: ipad", false},
      {"cn", "", "MX1", "", "unsupported product type: ", false},
      {"CN", "iphone16", "MX1", "", "unsupported area code: CN", false},
      {"", "iphone16", "MX1", "", "unsupported area code: ", false},
  };
  for (const auto& c : cases) {
    auto url = ProductPurchaseURL(e, c.area, c.type, c.part, c.path);
    if (c.ok) {
      // ASSERT rather than EXPECT, because the next line dereferences url and needs a value there.
      ASSERT_TRUE(url) << c.type << " " << url.error().message();
      EXPECT_EQ(*url, c.want);
    } else {
      // The streamed *url is evaluated just when the assertion fails, which is when url does hold
      // an address.
      ASSERT_FALSE(url) << c.type << " " << *url;
      EXPECT_EQ(url.error().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace tingchao
