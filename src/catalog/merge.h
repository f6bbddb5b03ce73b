// Folding freshly learnt store and product lists into known ones, and the
// order in which a catalog lists its products.
//
// The merges never modify their inputs: they return new lists, so a catalog
// already handed out stays as it was.
#pragma once

#include <vector>

#include "catalog/colors.h"
#include "site/records.h"

namespace tingchao {

// `base` in its order, each known store (by StoreNumber) updated from the
// incoming one field by field where the incoming value is not empty, then the
// new stores in incoming order. Incoming stores without a number are dropped.
// When `base` holds a number twice, the later entry is the one updated.
std::vector<Store> mergeStores(const std::vector<Store>& base, const std::vector<Store>& incoming);

// `base` with each incoming variant (its Color normalised) replacing the known
// variant of the same Code whole, or appended when the code is new; incoming
// variants without a code are dropped. The result is in catalog product order.
// Base colours are kept as they are.
std::vector<ProductInfo> mergeProducts(const std::vector<ProductInfo>& base,
                                       const std::vector<ProductInfo>& incoming);

// Catalog product order: ascending by Model + Capacity + Color written one
// after the other, compared byte by byte (no locale). Not stable.
bool catalogProductLess(const ProductInfo& a, const ProductInfo& b);
void sortCatalogProducts(std::vector<ProductInfo>& products);

}  // namespace tingchao
