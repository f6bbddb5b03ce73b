// Watch variants from the buy pages of the online store. A watch series'
// page carries a product selection document: every variant by part number
// and dimension codes (case size, material, colour, connection), the display
// labels of those codes and one link per configuration. Each variant gets a
// Chinese colour description and the site path of its configuration page.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "site/records.h"

namespace tingchao {

inline constexpr std::string_view kWatchSizeDimension = "watch_cases-dimensionCaseSize";
inline constexpr std::string_view kWatchMaterialDimension = "watch_cases-dimensionCaseMaterial";
inline constexpr std::string_view kWatchColorDimension = "watch_cases-dimensionColor";
inline constexpr std::string_view kWatchConnectionDimension = "watch_cases-dimensionConnection";

// One configuration link of the document: its address and its descriptive
// text (which may hold HTML).
struct WatchLink {
  std::string url;
  std::string text;
};

// The document's display values: per dimension, per value code, a JSON
// value (an object with "header" and "text") from which the value's label is
// read. Labels are worked out once, when a value is added.
class WatchDisplayValues {
 public:
  // Adds (or replaces) the display value of `code` in `dimension`, given as
  // JSON text. The code "variantOrder" is no value and is ignored.
  void add(std::string_view dimension, std::string_view code, std::string_view json);

  // The label of a value (see watchDisplayLabel); empty when unknown.
  const std::string& label(std::string_view dimension, std::string_view code) const;

  struct Value {
    std::string code;
    std::string label;
  };
  // The values of a dimension in document order; empty when unknown.
  const std::vector<Value>& values(std::string_view dimension) const;

 private:
  std::map<std::string, std::vector<Value>, std::less<>> dimensions_;
};

// fetchProductPage (phone_products.h), then parseWatchProducts.
Result<std::vector<ProductInfo>> fetchWatchProducts(const Context& ctx, Clock& clock,
                                                    const std::string& address,
                                                    std::string_view seriesName,
                                                    std::string_view type);

// The variants of the product selection document that follows the first
// "productSelectionData:" of the page, in document order: Model the series
// name, Capacity the size code, Color "material · colour · connection" in
// Chinese labels, PurchasePath from watchPurchasePath. Ultra variants are
// titanium and cellular whatever the page says. Variants with an incomplete
// dimension set are dropped. Errors: "watch product selection data not found
// in HTML", "failed to parse watch product selection data: %v", "no products
// found in watch product selection data".
Result<std::vector<ProductInfo>> parseWatchProducts(std::string_view page,
                                                    std::string_view seriesName,
                                                    std::string_view type);

// The configuration-page base path of a watch type ("watchse3" ->
// "/shop/buy-watch/apple-watch-se"); empty for any other type.
std::string_view watchBasePath(std::string_view type);

// The site path of a variant's configuration page: the first link whose path
// starts with the variant's English slug ("<base>/<size>-<connection>-
// <colour>-<material>-", with the spelling variants "42-mm", "aluminium" and
// "space-grey"); else, for sites whose slugs are localised, the first link
// whose text names the variant's size, colour, material and connection; else
// the base path. Empty for a type without a base path.
std::string watchPurchasePath(const std::vector<WatchLink>& links,
                              const WatchDisplayValues& displayValues, std::string_view type,
                              std::string_view size, std::string_view material,
                              std::string_view color, std::string_view connection);

// The path of a link address from the base path on, in its own letter case,
// percent-escapes as written and without trailing "/" (a locale prefix is so
// dropped). Empty when the address is no URL or does not contain the base
// path (compared without regard to ASCII letter case).
std::string localizedWatchPath(std::string_view address, std::string_view basePath);

// The label of a value: its display value's "text" when not empty, else for
// the material dimension the content of the first <div> of its "header",
// else its "header"; each cleaned by cleanHTMLText. Empty when absent.
std::string watchDisplayLabel(const WatchDisplayValues& displayValues, std::string_view dimension,
                              std::string_view code);

// The code of `dimension` whose label occurs first in `text` (compared
// lower-cased); at the same position the longer label wins. Empty when no
// label occurs.
std::string firstWatchDimensionValue(std::string_view text, const WatchDisplayValues& displayValues,
                                     std::string_view dimension);

// Lower-cased, without blanks, "-", non-breaking hyphens, en and em dashes.
std::string normalizeWatchComparison(std::string_view text);

// Label tables; a code outside a table stands for itself.
std::string translateWatchMaterial(std::string_view code);
std::string translateWatchColor(std::string_view code);
std::string translateWatchConnection(std::string_view code);

// The slugs by which links spell a colour code ("space_gray" -> "space-gray",
// "space-grey"; a code outside the table: "_" replaced by "-").
std::vector<std::string> watchColorSlugs(std::string_view code);

}  // namespace tingchao
