// Phone variants from the buy pages of the online store. A phone series'
// page carries a "metrics" script whose product entries hold a part number
// and a display name ("iPhone 16 Plus 256GB Ultramarine"); the name is split
// into model, capacity and colour, the colour translated to the catalog's
// Chinese display colour.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "site/records.h"

namespace tingchao {

// A buy page answered a status other than 200.
inline constexpr ErrorKind errPageStatus{"buy page answered an error status"};

// GETs one buy page with a browser's User-Agent, Accept and Accept-Language,
// redirects followed, an overall time-out of 10 seconds on `clock`, on a
// fresh client (own connection, no cookies). Errors: "request failed: %v"
// for a transport failure or the time-out, "status code: %d" for a status
// other than 200 (of kind errPageStatus; its body is not read). At most
// 8 MiB of the decoded page is read; a longer page is cut there.
Result<std::string> fetchProductPage(const Context& ctx, Clock& clock, const std::string& address);

// fetchProductPage, then parseMetricsProducts.
Result<std::vector<ProductInfo>> fetchSeriesProducts(const Context& ctx, Clock& clock,
                                                     const std::string& address,
                                                     std::string_view defaultType);

// The variants of the page's "metrics" script in page order; entries whose
// name cannot be split into model, capacity and colour are dropped. Writes a
// diagnostic line per entry. Errors: "metrics data not found in HTML",
// "failed to parse metrics data: %v", "no products found in metrics data".
Result<std::vector<ProductInfo>> parseMetricsProducts(std::string_view page,
                                                      std::string_view defaultType);

// Splits a display name: the words before the first capacity word (one that
// ends in "GB" or "TB") are the model, the words after it the colour (passed
// through translateColor). The Type comes from the model (productTypeForModel)
// or is `defaultType`. Code is the part number; PurchasePath stays empty. A
// name that cannot be split leaves Model, Capacity or Color empty.
ProductInfo parseProductInfo(std::string_view name, std::string_view partNumber,
                             std::string_view defaultType);

// The type code of a phone model ("iPhone 18 Pro Max" -> "iphone18promax"),
// or `defaultType` for a model outside the table.
std::string productTypeForModel(std::string_view model, std::string_view defaultType);

}  // namespace tingchao
