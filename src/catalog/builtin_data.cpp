#include "catalog/builtin_data.h"

namespace tingchao {
namespace {

std::optional<std::string_view> findDocument(std::string_view folder, std::string_view code) {
  // Codes are looked up as given: anything outside the table simply misses.
  for (const EmbeddedDocument& d : embeddedCatalogDocuments()) {
    std::string_view p = d.path;
    if (p.size() == folder.size() + 1 + code.size() + 5 && p.substr(0, folder.size()) == folder &&
        p[folder.size()] == '/' && p.substr(folder.size() + 1, code.size()) == code &&
        p.substr(p.size() - 5) == ".json") {
      return d.data;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> GetStoreData(std::string_view code) {
  return findDocument("stores", code);
}

std::optional<std::string_view> GetProductData(std::string_view code) {
  return findDocument("products", code);
}

}  // namespace tingchao
