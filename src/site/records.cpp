/*
 * Converts areas, stores, products and their per-area documents to and from JSON, and builds the
 * list of supported areas from the area table. A Fields specialization lists each flat record's
 * keys and members once, and three generic helpers walk that list to build a tree, stream it or
 * read it back. The document types are handled by hand on top of these, as they nest lists and
 * groups. Readers stop at the first error and may leave the target partly filled.
 */
#include "site/records.h"

#include <ostream>

#include "site/areas.h"

namespace tingchao {

const std::vector<Area>& SupportedAreas() {
  // Built on the first call, with thread-safe initialization by the language, and then shared, so
  // returned references stay valid.
  static const std::vector<Area> areas = [] {
    std::vector<Area> out;
    for (const AreaRow& row : areaTable()) {
      out.push_back({std::string(row.title), std::string(row.locale), std::string(row.code)});
    }
    return out;
  }();
  return areas;
}

Result<Area> areaFor(std::string_view code) {
  for (const Area& a : SupportedAreas()) {
    if (a.ShortCode == code) return a;
  }
  return Error("不支持的地区");
}

std::vector<ProductInfo> ProductData::flatten() const {
  std::vector<ProductInfo> all;
  // Copies the items and drops the group names: groups of 2 and 3 items give 5 entries, the first
  // group's first.
  for (const auto& [group, items] : Products) all.insert(all.end(), items.begin(), items.end());
  return all;
}

namespace {

// The text fields of each record, in declaration order: one list serves
// reading, the document tree and the streaming writer.
template <class T>
struct Fields;
// Each specialization supplies the type name used in errors and a visitor over key and member
// pairs. S is deduced as const when writing and as mutable when reading, so one list serves both.
// A field added to the struct must be added here too, or it is silently left out of the JSON.
template <>
struct Fields<Area> {
  static constexpr const char* type = "Area";
  template <class S, class F>
  static void each(S& v, F&& f) {
    f("Title", v.Title);
    f("Locale", v.Locale);
    f("ShortCode", v.ShortCode);
  }
};
template <>
struct Fields<Store> {
  static constexpr const char* type = "Store";
  template <class S, class F>
  static void each(S& v, F&& f) {
    f("StoreNumber", v.StoreNumber);
    f("CityStoreName", v.CityStoreName);
    f("Province", v.Province);
    f("City", v.City);
    f("District", v.District);
  }
};
template <>
struct Fields<Product> {
  static constexpr const char* type = "Product";
  template <class S, class F>
  static void each(S& v, F&& f) {
    f("Title", v.Title);
    f("Type", v.Type);
    f("Code", v.Code);
    f("PurchasePath", v.PurchasePath);
  }
};
template <>
struct Fields<ProductInfo> {
  static constexpr const char* type = "ProductInfo";
  template <class S, class F>
  static void each(S& v, F&& f) {
    f("Model", v.Model);
    f("Capacity", v.Capacity);
    f("Color", v.Color);
    f("Code", v.Code);
    f("Type", v.Type);
    f("PurchasePath", v.PurchasePath);
  }
};

Status requireObject(const Json& j, const char* type) {
  // Null is let through along with objects; other kinds give an error naming the type found and
  // the type wanted.
  if (j.is_object() || j.is_null()) return {};
  return Error(std::string("json: cannot unmarshal ") + j.type_name() + " into value of type " +
               type);
}

template <class T>
Json recordToJson(const T& v) {
  Json j = Json::object();
  Fields<T>::each(v, [&](const char* k, const std::string& x) { j[k] = x; });
  return j;
}

template <class T>
void recordWrite(JsonWriter& w, const T& v) {
  w.beginObject();
  // Here `k` binds to the string literal as an array, so its length is still part of the type,
  // unlike the plain pointer in recordToJson.
  Fields<T>::each(v, [&](const auto& k, const std::string& x) { w.key(k).value(x); });
  w.endObject();
}

template <class T>
Status recordRead(const Json& j, T& v) {
  if (auto s = requireObject(j, Fields<T>::type); !s) return s;
  Status result;
  Fields<T>::each(v, [&](const char* k, std::string& x) {
    // The visitor cannot be stopped midway, so once a field has failed the remaining ones are
    // passed over. This keeps the first error, and members read before it keep their new values.
    if (result) result = readField(j, k, x);
  });
  return result;
}

}  // namespace

Json toJson(const Area& v) { return recordToJson(v); }
Json toJson(const Store& v) { return recordToJson(v); }
Json toJson(const Product& v) { return recordToJson(v); }
Json toJson(const ProductInfo& v) { return recordToJson(v); }
void writeJson(JsonWriter& w, const Area& v) { recordWrite(w, v); }
void writeJson(JsonWriter& w, const Store& v) { recordWrite(w, v); }
void writeJson(JsonWriter& w, const Product& v) { recordWrite(w, v); }
void writeJson(JsonWriter& w, const ProductInfo& v) { recordWrite(w, v); }
Status fromJson(const Json& j, Area& v) { return recordRead(j, v); }
Status fromJson(const Json& j, Store& v) { return recordRead(j, v); }
Status fromJson(const Json& j, Product& v) { return recordRead(j, v); }
Status fromJson(const Json& j, ProductInfo& v) { return recordRead(j, v); }

Json toJson(const StoreData& v) {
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
    // Assignment by key means that two groups of the same name would collapse into the later one's
    // list, although the vector can hold both.
    groups[name] = std::move(list);
  }
  return Json{
      {"update_time", v.UpdateTime}, {"area_code", v.AreaCode}, {"products", std::move(groups)}};
}

Status fromJson(const Json& j, StoreData& v) {
  if (auto s = requireObject(j, "StoreData"); !s) return s;
  if (auto s = readField(j, "update_time", v.UpdateTime); !s) return s;
  if (auto s = readField(j, "area_code", v.AreaCode); !s) return s;
  // Without a "stores" key the call succeeds and v.Stores keeps what it held, so pass a fresh
  // object when an empty list is expected.
  if (const Json* stores = findField(j, "stores")) return readList(*stores, "stores", v.Stores);
  return {};
}

Status fromJson(const Json& j, ProductData& v) {
  if (auto s = requireObject(j, "ProductData"); !s) return s;
  if (auto s = readField(j, "update_time", v.UpdateTime); !s) return s;
  if (auto s = readField(j, "area_code", v.AreaCode); !s) return s;
  const Json* groups = findField(j, "products");
  // A missing or null "products" is no error and leaves the existing groups in place.
  if (!groups || groups->is_null()) return {};
  if (!groups->is_object()) {
    return Error(std::string("json: cannot unmarshal ") + groups->type_name() +
                 " into field products of type map");
  }
  // Cleared only after the type check, so a value of the wrong kind does not cost the caller its
  // old groups.
  v.Products.clear();
  for (auto it = groups->begin(); it != groups->end(); ++it) {
    std::vector<ProductInfo> items;
    // Errors in any group are reported under "products", without the group's name. Groups appended
    // before the bad one stay in v.Products.
    if (auto s = readList(it.value(), "products", items); !s) return s;
    v.Products.emplace_back(it.key(), std::move(items));
  }
  return {};
}

std::ostream& operator<<(std::ostream& os, const Area& v) { return os << dumpJson(toJson(v)); }
std::ostream& operator<<(std::ostream& os, const Store& v) { return os << dumpJson(toJson(v)); }
std::ostream& operator<<(std::ostream& os, const Product& v) { return os << dumpJson(toJson(v)); }
std::ostream& operator<<(std::ostream& os, const ProductInfo& v) {
  return os << dumpJson(toJson(v));
}

}  // namespace tingchao
