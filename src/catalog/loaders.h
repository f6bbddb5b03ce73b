// Finding an area's store and product documents: built into the application,
// or in optional files on disk that a user or maintainer places there.
//
//   stores:   the built-in document wins; an area without one (sg) reads
//             <working folder>/data/store/store_<code>.json.
//   products: <executable folder>/data/product/product_data_<code>.json, then
//             <working folder>/data/product/product_data_<code>.json, then the
//             built-in document.
//
// Each successful load writes one diagnostic line. The loaders keep no state
// and may be called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "site/records.h"

namespace tingchao {

// Where the loaders look. The plain overloads below use dataSources(); tests
// hand in their own folders and documents.
struct DataSources {
  // Folder of the running executable; nullopt when it is unknown.
  std::optional<std::string> executableDir;
  // Working folder, or the error of asking for it.
  Result<std::string> workingDir = std::string();
  std::function<std::optional<std::string_view>(std::string_view)> builtinStore;
  std::function<std::optional<std::string_view>(std::string_view)> builtinProduct;
};

// The process's own: its executable's folder, the current working folder and
// the compiled-in documents.
DataSources dataSources();

Result<StoreData> LoadStoreData(std::string_view code);
Result<StoreData> LoadStoreData(std::string_view code, const DataSources& from);

Result<ProductData> LoadProductData(std::string_view code);
Result<ProductData> LoadProductData(std::string_view code, const DataSources& from);

}  // namespace tingchao
