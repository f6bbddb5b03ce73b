/*
 * Holds the list of supported areas and converts the catalog's records to and from JSON. toJson
 * and fromJson come in pairs that must spell their keys alike, or a written document will not read
 * back. Each fromJson checks the value's shape first, then reads field by field and returns the
 * first error; what was read before it stays in the target.
 */
#include "catalog/records.h"

namespace tingchao {

const std::vector<Area>& SupportedAreas() {
  // Built once and returned by reference, so references to it stay valid between calls.
  static const std::vector<Area> areas = {
      {"中国大陆", "zh_CN", "cn"}, {"香港", "zh_HK", "hk"}, {"日本", "ja_JP", "jp"},
      {"新加坡", "en_SG", "sg"},   {"美国", "en_US", "us"}, {"英国", "en_GB", "uk"},
      {"澳大利亚", "en_AU", "au"},
  };
  return areas;
}

Result<Area> areaFor(std::string_view code) {
  for (const Area& a : SupportedAreas()) {
    // Codes are compared exactly, so "CN" finds nothing. The caller gets a copy of the area.
    if (a.ShortCode == code) return a;
  }
  return Error("不支持的地区");
}

std::vector<ProductInfo> ProductData::flatten() const {
  std::vector<ProductInfo> all;
  // Groups follow one another in stored order and their names are lost; a variant held by two
  // groups appears twice.
  for (const auto& [group, items] : Products) all.insert(all.end(), items.begin(), items.end());
  return all;
}

namespace {

Status requireObject(const Json& j, const char* type) {
  // A JSON null is let through like an object; another type, such as an array, ends the read with
  // its type name in the message.
  if (j.is_object() || j.is_null()) return {};
  return Error(std::string("json: cannot unmarshal ") + j.type_name() + " into value of type " +
               type);
}

}  // namespace

Json toJson(const Area& v) {
  return Json{{"Title", v.Title}, {"Locale", v.Locale}, {"ShortCode", v.ShortCode}};
}

Json toJson(const Store& v) {
  return Json{{"StoreNumber", v.StoreNumber},
              {"CityStoreName", v.CityStoreName},
              {"Province", v.Province},
              {"City", v.City},
              {"District", v.District}};
}

Json toJson(const Product& v) {
  return Json{
      {"Title", v.Title}, {"Type", v.Type}, {"Code", v.Code}, {"PurchasePath", v.PurchasePath}};
}

Json toJson(const ProductInfo& v) {
  return Json{{"Model", v.Model}, {"Capacity", v.Capacity}, {"Color", v.Color},
              {"Code", v.Code},   {"Type", v.Type},         {"PurchasePath", v.PurchasePath}};
}

Json toJson(const StoreData& v) {
  // Started as an array so that an empty store list is written as [] and not as null.
  Json stores = Json::array();
  for (const Store& s : v.Stores) stores.push_back(toJson(s));
  return Json{
      {"update_time", v.UpdateTime}, {"area_code", v.AreaCode}, {"stores", std::move(stores)}};
}

Json toJson(const ProductData& v) {
  Json groups = Json::object();
  for (const auto& [name, items] : v.Products) {
    Json list = Json::array();
    for (const ProductInfo& p : items) list.push_back(toJson(p));
    // Keyed by name, so a second group of the same name would replace the first one's list.
    groups[name] = std::move(list);
  }
  return Json{
      {"update_time", v.UpdateTime}, {"area_code", v.AreaCode}, {"products", std::move(groups)}};
}

Status fromJson(const Json& j, Area& v) {
  if (auto s = requireObject(j, "Area"); !s) return s;
  // Spelling out std::pair on the first item fixes the element type of the whole list, and the
  // bare braces after it are converted to that type. Whichever item comes first must therefore
  // keep it.
  for (auto [name, field] :
       {std::pair{"Title", &v.Title}, {"Locale", &v.Locale}, {"ShortCode", &v.ShortCode}}) {
    if (auto s = readField(j, name, *field); !s) return s;
  }
  return {};
}

Status fromJson(const Json& j, Store& v) {
  if (auto s = requireObject(j, "Store"); !s) return s;
  for (auto [name, field] : {std::pair{"StoreNumber", &v.StoreNumber},
                             {"CityStoreName", &v.CityStoreName},
                             {"Province", &v.Province},
                             {"City", &v.City},
                             {"District", &v.District}}) {
    if (auto s = readField(j, name, *field); !s) return s;
  }
  return {};
}

Status fromJson(const Json& j, Product& v) {
  if (auto s = requireObject(j, "Product"); !s) return s;
  for (auto [name, field] : {std::pair{"Title", &v.Title},
                             {"Type", &v.Type},
                             {"Code", &v.Code},
                             {"PurchasePath", &v.PurchasePath}}) {
    if (auto s = readField(j, name, *field); !s) return s;
  }
  return {};
}

Status fromJson(const Json& j, ProductInfo& v) {
  if (auto s = requireObject(j, "ProductInfo"); !s) return s;
  for (auto [name, field] : {std::pair{"Model", &v.Model},
                             {"Capacity", &v.Capacity},
                             {"Color", &v.Color},
                             {"Code", &v.Code},
                             {"Type", &v.Type},
                             {"PurchasePath", &v.PurchasePath}}) {
    if (auto s = readField(j, name, *field); !s) return s;
  }
  return {};
}

Status fromJson(const Json& j, StoreData& v) {
  if (auto s = requireObject(j, "StoreData"); !s) return s;
  if (auto s = readField(j, "update_time", v.UpdateTime); !s) return s;
  if (auto s = readField(j, "area_code", v.AreaCode); !s) return s;
  // Without a "stores" key, v.Stores keeps what it held before the call.
  if (const Json* stores = findField(j, "stores")) return readList(*stores, "stores", v.Stores);
  return {};
}

Status fromJson(const Json& j, ProductData& v) {
  if (auto s = requireObject(j, "ProductData"); !s) return s;
  if (auto s = readField(j, "update_time", v.UpdateTime); !s) return s;
  if (auto s = readField(j, "area_code", v.AreaCode); !s) return s;
  const Json* groups = findField(j, "products");
  // A missing or null map leaves v.Products untouched, whereas an empty object goes on and clears
  // it.
  if (!groups || groups->is_null()) return {};
  if (!groups->is_object()) {
    return Error(std::string("json: cannot unmarshal ") + groups->type_name() +
                 " into field products of type map");
  }
  // Cleared once the value is known to be a map. If a group then fails to read, the groups before
  // it stay in v.
  v.Products.clear();
  for (auto it = groups->begin(); it != groups->end(); ++it) {
    // A new list for each group, since its contents are moved away at the end of the round.
    std::vector<ProductInfo> items;
    if (auto s = readList(it.value(), "products", items); !s) return s;
    v.Products.emplace_back(it.key(), std::move(items));
  }
  return {};
}

}  // namespace tingchao
