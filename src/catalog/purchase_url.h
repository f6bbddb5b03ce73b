// The address of a product's own page on the online store, opened in the
// user's browser from the stock alert.
#pragma once

#include <string>
#include <string_view>

#include "base/endpoints.h"
#include "base/error.h"

namespace tingchao {

// Phones: the area's site base + "/shop/product/" + the part number (trimmed
// of white space and of leading and trailing "/", inner "/" kept). Watches:
// the site base + the purchase path, which must be the type's configuration
// page or lie below it; an empty path gives the configuration page itself.
// Fails with the site base's error, "unsupported product type: %s",
// "invalid purchase path for product type %s" or "part number is empty".
Result<std::string> ProductPurchaseURL(const Endpoints& endpoints, std::string_view areaCode,
                                       std::string_view type, std::string_view partNumber,
                                       std::string_view purchasePath);

}  // namespace tingchao
