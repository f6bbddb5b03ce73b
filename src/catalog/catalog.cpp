/*
 * Turns a catalog into one JSON object of three arrays, each filled in its vector's order, so an
 * empty list becomes [] and not null.
 */
#include "catalog/catalog.h"

namespace tingchao {

Json toJson(const Catalog& c) {
  Json areas = Json::array(), stores = Json::array(), products = Json::array();
  for (const auto& a : c.Areas) areas.push_back(toJson(a));
  for (const auto& s : c.Stores) stores.push_back(toJson(s));
  for (const auto& p : c.Products) products.push_back(toJson(p));
  return Json{{"areas", std::move(areas)},
              {"stores", std::move(stores)},
              {"products", std::move(products)}};
}

}  // namespace tingchao
