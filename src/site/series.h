// The product series of the online store: one row each, with its buy page,
// how the page is read, and the product type codes it covers.
#pragma once

#include <span>
#include <string_view>

namespace tingchao {

struct ProductSeries {
  std::string_view group;  // group name and display name, "iPhone 18 Pro"
  std::string_view type;   // default type code
  std::string_view path;   // buy page path on the area's site
  bool watch;              // read as a watch page, else as a phone page
  // Every type code of the series' variants (the default one included).
  std::span<const std::string_view> types;
};

// The six series, in the order they are fetched.
std::span<const ProductSeries> productSeries();

// The series whose variants carry the type code `type`, or null.
const ProductSeries* seriesOfType(std::string_view type);

}  // namespace tingchao
