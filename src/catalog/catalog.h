// The catalog of one area: what can be chosen there.
#pragma once

#include <vector>

#include "base/json.h"
#include "site/records.h"

namespace tingchao {

struct Catalog {
  std::vector<Area> Areas;            // "areas": all of SupportedAreas, in order
  std::vector<Store> Stores;          // "stores": merge order
  std::vector<ProductInfo> Products;  // "products": catalog product order
};

Json toJson(const Catalog& c);

}  // namespace tingchao
