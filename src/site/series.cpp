/*
 * Holds the fixed table of product series and finds a row by type code. Each row refers to a
 * separate array of type codes, and both functions hand out references to this static data, so
 * callers own nothing and the results stay valid for the whole run.
 */
#include "site/series.h"

#include "site/apple_urls.h"

namespace tingchao {
namespace {

constexpr std::string_view kDuoTypes[] = {"iphoneduo"};
constexpr std::string_view k18ProTypes[] = {"iphone18pro", "iphone18promax"};
constexpr std::string_view k16Types[] = {"iphone16", "iphone16plus", "iphone16pro",
                                         "iphone16promax"};
constexpr std::string_view kWatchTypes[] = {"watchs12"};
constexpr std::string_view kWatchSETypes[] = {"watchse3"};
constexpr std::string_view kWatchUltraTypes[] = {"watchultra4"};

// The lookup below reads the types list and not the default type, so a default code missing from
// its list would not be found.
constexpr ProductSeries kSeries[] = {
    {"iPhone Duo", "iphoneduo", kBuyIPhoneDuoPath, false, kDuoTypes},
    {"iPhone 18 Pro", "iphone18pro", kBuyIPhone18ProPath, false, k18ProTypes},
    {"iPhone 16", "iphone16", kBuyIPhone16Path, false, k16Types},
    {"Apple Watch Series 12", "watchs12", kBuyAppleWatchPath, true, kWatchTypes},
    {"Apple Watch SE 3", "watchse3", kBuyAppleWatchSEPath, true, kWatchSETypes},
    {"Apple Watch Ultra 4", "watchultra4", kBuyAppleWatchUltraPath, true, kWatchUltraTypes},
};

}  // namespace

std::span<const ProductSeries> productSeries() { return kSeries; }

const ProductSeries* seriesOfType(std::string_view type) {
  for (const ProductSeries& s : kSeries) {
    for (std::string_view t : s.types) {
      // Codes must match exactly: "iphone18promax" gives the "iPhone 18 Pro" row.
      if (t == type) return &s;
    }
  }
  return nullptr;
}

}  // namespace tingchao
