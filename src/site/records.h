// The records by which the system names a sales area, a retail store and a
// product, the table of supported areas, and the per-area store and product
// documents.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tingchao {

struct Area {
  std::string Title;      // display name (Chinese)
  std::string Locale;     // "zh_CN"
  std::string ShortCode;  // "cn": the area's key everywhere
  bool operator==(const Area&) const = default;
};

struct Store {
  std::string StoreNumber;    // "R320"
  std::string CityStoreName;  // "上海-环球港"
  std::string Province;
  std::string City;
  std::string District;  // postal code in lists from the store-list page
  bool operator==(const Store&) const = default;
};

struct Product {
  std::string Title;  // Model + " " + Capacity + " " + Color
  std::string Type;   // type code, e.g. "iphone18pro"
  std::string Code;   // part number, e.g. "MYEV3CH/A"
  std::string PurchasePath;
  bool operator==(const Product&) const = default;
};

struct ProductInfo {
  std::string Model;
  std::string Capacity;
  std::string Color;
  std::string Code;
  std::string Type;
  std::string PurchasePath;
  bool operator==(const ProductInfo&) const = default;
};

// The seven areas of site/areas.h, in the order shown to the user.
const std::vector<Area>& SupportedAreas();

// The row of SupportedAreas whose ShortCode equals `code` exactly, or the
// error "不支持的地区".
Result<Area> areaFor(std::string_view code);

// A store list document: {"update_time", "area_code", "stores"}.
struct StoreData {
  std::string UpdateTime;
  std::string AreaCode;
  std::vector<Store> Stores;
};

// A product list document: {"update_time", "area_code", "products"}, the
// products grouped by name; groups keep document order.
struct ProductData {
  std::string UpdateTime;
  std::string AreaCode;
  std::vector<std::pair<std::string, std::vector<ProductInfo>>> Products;

  // All variants of all groups, in group order.
  std::vector<ProductInfo> flatten() const;
};

// JSON forms: written with the exact field names in declaration order; read
// with keys matched regardless of letter case, unknown keys ignored, missing
// ones leaving the field empty, a value of the wrong type an error.
Json toJson(const Area& v);
Json toJson(const Store& v);
Json toJson(const Product& v);
Json toJson(const ProductInfo& v);
Json toJson(const StoreData& v);
Json toJson(const ProductData& v);
void writeJson(JsonWriter& w, const Area& v);
void writeJson(JsonWriter& w, const Store& v);
void writeJson(JsonWriter& w, const Product& v);
void writeJson(JsonWriter& w, const ProductInfo& v);
Status fromJson(const Json& j, Area& v);
Status fromJson(const Json& j, Store& v);
Status fromJson(const Json& j, Product& v);
Status fromJson(const Json& j, ProductInfo& v);
Status fromJson(const Json& j, StoreData& v);
Status fromJson(const Json& j, ProductData& v);

// The JSON form on a stream, for diagnostics and test failure messages.
std::ostream& operator<<(std::ostream& os, const Area& v);
std::ostream& operator<<(std::ostream& os, const Store& v);
std::ostream& operator<<(std::ostream& os, const Product& v);
std::ostream& operator<<(std::ostream& os, const ProductInfo& v);

}  // namespace tingchao
