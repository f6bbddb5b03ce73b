// The catalog data built into the application: one store document and one
// product document per area (as JSON text), and the last-resort store lists of
// fallbackStores. All of it is immutable and may be read from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/records.h"

namespace tingchao {

// The built-in store document (StoreData JSON) of the area `code`, or nullopt
// when the area has none (sg).
std::optional<std::string_view> GetStoreData(std::string_view code);
// The built-in product document (ProductData JSON) of the area `code`.
std::optional<std::string_view> GetProductData(std::string_view code);

// Last-resort store lists keyed by Locale ("en_SG"), consulted only when an
// area has no usable store document. Stores carry StoreNumber and
// CityStoreName only.
const std::map<std::string, std::vector<Store>>& fallbackStores();

// One compiled-in document, addressed by its path inside the data folder
// ("stores/cn.json", "products/cn.json"). Generated at build time.
struct EmbeddedDocument {
  std::string_view path;
  std::string_view data;
};
const std::vector<EmbeddedDocument>& embeddedCatalogDocuments();

}  // namespace tingchao
