/*
 * Turns a statistics request into a day, filters and an optional time window, and turns the rows
 * fetched for such a selection into one JSON text. buildStatsDocument first numbers the products
 * of the hour and store rows, then totals the hours and groups the store rows by city, and last
 * writes the ranked and cut lists. The product numbers stand in for the three texts throughout,
 * and are turned back into texts only when written. Most intermediate types hold string views into
 * the StatsRows, so the rows must stay alive and unchanged until the text is finished.
 */
#include "stats/stats_document.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "site/records.h"

namespace tingchao::stats {
namespace {

// The last 60 minutes before now.
constexpr int64_t kRecentSpan = 3600;

// A product as the page names it. The texts belong to the rows the document
// is built from.
struct ProductKey {
  // The defaulted comparison goes field by field, so this order of declaration makes products sort
  // by model, then color, then capacity. It also supplies the equality that the hash map in
  // ProductIndex needs.
  std::string_view model, color, capacity;
  auto operator<=>(const ProductKey&) const = default;
};

// Capacities ordered by size: storage (GB, TB) first, then case sizes (mm),
// then anything else by its text.
std::tuple<int, double, std::string> capacityOrder(const std::string& c) {
  // strtod reads the leading number and leaves `end` at the rest, which must match a unit exactly.
  // "1TB" gives {0, 1024, "1TB"} and so sorts after "256GB" with {0, 256, "256GB"}, while "40mm"
  // gives {1, 40, "40mm"} and follows all storage sizes.
  char* end = nullptr;
  double v = std::strtod(c.c_str(), &end);
  std::string_view unit = end ? std::string_view(end) : std::string_view();
  if (end != c.c_str()) {
    if (unit == "GB") return {0, v, c};
    if (unit == "TB") return {0, v * 1024, c};
    if (unit == "mm") return {1, v, c};
  }
  // Reached with no leading number or with another unit. The number is dropped, so these compare
  // by text alone.
  return {2, 0, c};
}

// Mixes the shifted seed into the hash of the next text, so the result depends on the order of the
// texts and not just on which ones occur.
size_t hashCombine(size_t seed, std::string_view s) {
  return seed ^
         (std::hash<std::string_view>{}(s) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

struct ProductKeyHash {
  size_t operator()(const ProductKey& k) const {
    return hashCombine(hashCombine(std::hash<std::string_view>{}(k.model), k.color), k.capacity);
  }
};

// The products of a document, numbered in the order of their keys, so that
// numbers compare as the keys do.
class ProductIndex {
 public:
  // Works in two passes: the first collects the distinct keys under a placeholder 0, the second
  // sorts them and replaces each 0 by the key's position. The ids mean nothing before the last
  // loop has run. Products found only in rows.options get no id.
  explicit ProductIndex(const StatsRows& rows) {
    auto add = [&](const ProductKey& k) { ids_.try_emplace(k, 0); };
    for (const auto& r : rows.hours) add({r.model, r.color, r.capacity});
    for (const auto& r : rows.stores) add({r.model, r.color, r.capacity});
    keys_.reserve(ids_.size());
    for (const auto& [key, id] : ids_) keys_.push_back(key);
    std::sort(keys_.begin(), keys_.end());
    for (size_t i = 0; i < keys_.size(); ++i) ids_[keys_[i]] = static_cast<int>(i);
  }
  int size() const { return static_cast<int>(keys_.size()); }
  const ProductKey& key(int id) const { return keys_[static_cast<size_t>(id)]; }
  // REQUIRES: the product is one of the rows'.
  int id(std::string_view model, std::string_view color, std::string_view capacity) const {
    // `at` throws std::out_of_range for a product that was in neither the hour rows nor the store
    // rows.
    return ids_.at(ProductKey{model, color, capacity});
  }

 private:
  std::unordered_map<ProductKey, int, ProductKeyHash> ids_;
  std::vector<ProductKey> keys_;
};

struct ProductCount {
  int product = 0;
  int64_t count = 0;
};

// Busiest first; among equals, in the order of their keys.
void sortProducts(std::vector<ProductCount>& list) {
  std::sort(list.begin(), list.end(), [](const ProductCount& a, const ProductCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.product < b.product;
  });
}

void writeProduct(JsonWriter& w, const ProductKey& k) {
  w.key("model").value(k.model).key("color").value(k.color).key("capacity").value(k.capacity);
}

// Writes at most the first `most` entries as they stand, so the caller has to sort the list
// before.
void writeProducts(JsonWriter& w, const ProductIndex& index, const std::vector<ProductCount>& list,
                   size_t most) {
  w.beginArray();
  for (size_t i = 0; i < list.size() && i < most; ++i) {
    const ProductCount& p = list[i];
    w.beginObject();
    writeProduct(w, index.key(p.product));
    w.key("count").value(p.count).endObject();
  }
  w.endArray();
}

// The counts of one product in one city, with its stores by name.
struct StoreCount {
  std::string_view name;
  int64_t count = 0;
  int64_t lastAt = 0;
};
struct CityProduct {
  int product = 0;
  int64_t count = 0;
  int64_t lastAt = 0;
  std::vector<StoreCount> stores;
};

// `area` and `city` together identify an entry, so cities of the same name in two areas stay
// apart. `count` and `lastAt` are the sum and the maximum over `products`.
struct City {
  std::string_view area, city;
  int64_t count = 0;
  int64_t lastAt = 0;
  int64_t stores = 0;  // distinct store numbers
  std::vector<CityProduct> products;
};

// Position of the code in the table of supported areas. A code that is not there gets the table's
// size and so sorts behind every known one.
int areaRank(const std::string& code) {
  const auto& areas = SupportedAreas();
  for (size_t i = 0; i < areas.size(); ++i) {
    if (areas[i].ShortCode == code) return static_cast<int>(i);
  }
  return static_cast<int>(areas.size());
}

void writeStrings(JsonWriter& w, const std::vector<std::string>& list) {
  w.beginArray();
  for (const auto& s : list) w.value(s);
  w.endArray();
}

}  // namespace

// Stops at the first bad value, checking the date, then the five texts in the order of kFields,
// then the area code, then `recent`. The day must be settled before `recent` is looked at, since
// that check compares with it.
Result<StatsSelection> parseStatsQuery(const std::function<std::string(std::string_view)>& param,
                                       int64_t now) {
  StatsSelection sel;
  std::string date = param("date");
  if (date.empty()) {
    sel.day = beijingDay(now);
  } else {
    auto day = parseBeijingDate(date);
    if (!day) return Error("date: expected a calendar day YYYY-MM-DD");
    sel.day = *day;
  }
  struct Field {
    const char* name;
    std::string StatsFilter::*member;
  };
  // Ties each parameter name to its filter member, so all five go through the same normalisation
  // and their errors start with the parameter's name. A new text filter needs a line here and a
  // pair in offered().
  static constexpr std::array<Field, 5> kFields = {{{"area", &StatsFilter::area},
                                                    {"model", &StatsFilter::model},
                                                    {"capacity", &StatsFilter::capacity},
                                                    {"color", &StatsFilter::color},
                                                    {"city", &StatsFilter::city}}};
  for (const Field& f : kFields) {
    auto value = normalizeText(param(f.name));
    if (!value) return Error(std::string(f.name) + ": " + value.error().message());
    sel.filter.*(f.member) = std::move(*value);
  }
  // Checked after normalisation, on the value that will be used as the filter. An empty area means
  // no restriction and passes.
  if (!sel.filter.area.empty() && !areaFor(sel.filter.area)) {
    return Error("area: unknown area code");
  }
  std::string recent = param("recent");
  if (recent == "1") {
    if (sel.day != beijingDay(now)) {
      return Error("recent: the last hour is only offered for today");
    }
    // The upper bound is one second past `now`, so `now` itself lies below it. For now =
    // 1789870530 the pair is 1789866930 and 1789870531.
    sel.window = std::make_pair(now - kRecentSpan, now + 1);
  } else if (!recent.empty() && recent != "0") {
    return Error("recent: expected 1 or nothing");
  }
  return sel;
}

namespace {

// Reports per Beijing hour, per hour and product, and per product.
struct HourTotals {
  std::array<int64_t, 24> hourly{};
  // One flat table with a row of products for each hour. With 3 products, hour 10 and product 2 is
  // at 10 * 3 + 2 = 32. countHours and writeHours must use the same formula.
  std::vector<int64_t> perHour;  // hour * products + product
  std::vector<int64_t> products;
  int64_t total = 0;
};

// A single pass adds each row to all four totals, so they agree with each other. The resized
// vectors start at zero, and products that occur only in store rows stay there.
HourTotals countHours(const StatsRows& rows, const ProductIndex& index) {
  const auto productCount = static_cast<size_t>(index.size());
  HourTotals t;
  t.perHour.resize(24 * productCount);
  t.products.resize(productCount);
  for (const auto& r : rows.hours) {
    // Used as an index without a check, so beijingHour has to return 0 to 23.
    const auto h = static_cast<size_t>(beijingHour(r.hour));
    const auto id = static_cast<size_t>(index.id(r.model, r.color, r.capacity));
    t.hourly[h] += r.count;
    t.perHour[h * productCount + id] += r.count;
    t.products[id] += r.count;
    t.total += r.count;
  }
  return t;
}

// The cities of the store rows, each with its products and their stores.
// The rows are taken in order of city, product and store (each by a number
// of its own), so each city, each of its products and each of its stores is
// one run of rows.
std::vector<City> gatherCities(const StatsRows& rows, const ProductIndex& index) {
  struct PlaceKey {
    std::string_view area, city;
    bool operator==(const PlaceKey&) const = default;
  };
  struct PlaceKeyHash {
    size_t operator()(const PlaceKey& k) const {
      return hashCombine(std::hash<std::string_view>{}(k.area), k.city);
    }
  };
  // Both maps number their keys by first appearance: the map's size before the insertion becomes
  // the new id, and a known key keeps the id it has. Stores are told apart by name here, not by
  // store number.
  std::unordered_map<PlaceKey, uint32_t, PlaceKeyHash> cityIds;
  std::unordered_map<std::string_view, uint32_t> storeIds;
  struct RowKey {
    uint32_t city, product, store, row;
  };
  std::vector<RowKey> order;
  order.reserve(rows.stores.size());
  for (size_t i = 0; i < rows.stores.size(); ++i) {
    const auto& r = rows.stores[i];
    order.push_back(
        {cityIds.try_emplace({r.area, r.city}, static_cast<uint32_t>(cityIds.size())).first->second,
         static_cast<uint32_t>(index.id(r.model, r.color, r.capacity)),
         storeIds.try_emplace(r.storeName, static_cast<uint32_t>(storeIds.size())).first->second,
         static_cast<uint32_t>(i)});
  }
  // Rows equal in all three numbers may come in any order; the sums, the maxima and the distinct
  // count below don't depend on it.
  std::sort(order.begin(), order.end(), [](const RowKey& a, const RowKey& b) {
    return std::tie(a.city, a.product, a.store) < std::tie(b.city, b.product, b.store);
  });
  std::vector<City> cities;
  std::vector<std::string_view> storeNumbers;
  // The header has no increment because the innermost loop advances `i`. Each pass starts on a row
  // that matches its own city and product, so at least one row is consumed and the loop ends.
  for (size_t i = 0; i < order.size();) {
    const uint32_t cityId = order[i].city;
    City c;
    c.area = rows.stores[order[i].row].area;
    c.city = rows.stores[order[i].row].city;
    storeNumbers.clear();
    while (i < order.size() && order[i].city == cityId) {
      CityProduct p;
      p.product = static_cast<int>(order[i].product);
      for (; i < order.size() && order[i].city == cityId &&
             order[i].product == static_cast<uint32_t>(p.product);
           ++i) {
        const StoreProductCount& r = rows.stores[order[i].row];
        storeNumbers.push_back(r.storeNumber);
        p.count += r.count;
        p.lastAt = std::max(p.lastAt, r.lastAt);
        // A store's run also ends when the product or city changes. If one store has rows for
        // products 0 and 1, its number is the same on both sides of the change, but the new
        // `p.stores` is still empty and needs an entry before back() is used.
        if (i == 0 || order[i - 1].city != cityId || order[i - 1].product != order[i].product ||
            order[i - 1].store != order[i].store) {
          p.stores.push_back({r.storeName, 0, 0});
        }
        p.stores.back().count += r.count;
        p.stores.back().lastAt = std::max(p.stores.back().lastAt, r.lastAt);
      }
      c.count += p.count;
      c.lastAt = std::max(c.lastAt, p.lastAt);
      c.products.push_back(std::move(p));
    }
    // std::unique drops only neighbouring repeats, hence the sort. The numbers R1, R2, R1 become
    // R1, R1, R2 and count as 2.
    std::sort(storeNumbers.begin(), storeNumbers.end());
    c.stores = std::unique(storeNumbers.begin(), storeNumbers.end()) - storeNumbers.begin();
    cities.push_back(std::move(c));
  }
  return cities;
}

// Busiest first, then newest, then by area and city; the first kTopCities.
std::vector<const City*> rankCities(const std::vector<City>& cities) {
  // Sorts pointers rather than the cities with their nested lists. They point into `cities`, which
  // must outlive the ranking and not be resized meanwhile.
  std::vector<const City*> ranking;
  ranking.reserve(cities.size());
  for (const auto& c : cities) ranking.push_back(&c);
  std::sort(ranking.begin(), ranking.end(), [](const City* a, const City* b) {
    if (a->count != b->count) return a->count > b->count;
    if (a->lastAt != b->lastAt) return a->lastAt > b->lastAt;
    return std::tie(a->area, a->city) < std::tie(b->area, b->city);
  });
  if (ranking.size() > kTopCities) ranking.resize(kTopCities);
  return ranking;
}

// For the filter `own`, the values of `key` that the other filters leave,
// the most reported first when there are too many, in the order of their
// text.
std::vector<std::string> offered(const StatsRows& rows, const StatsFilter& filter,
                                 std::string OptionRow::*key, std::string StatsFilter::*own) {
  std::unordered_map<std::string_view, int64_t> counts;
  for (const auto& o : rows.options) {
    bool kept = true;
    for (auto [rowField, filterField] : {std::pair{&OptionRow::area, &StatsFilter::area},
                                         std::pair{&OptionRow::model, &StatsFilter::model},
                                         std::pair{&OptionRow::color, &StatsFilter::color},
                                         std::pair{&OptionRow::capacity, &StatsFilter::capacity},
                                         std::pair{&OptionRow::city, &StatsFilter::city}}) {
      // Skipping the filter's own field keeps the alternatives visible: with model "iPhone 16" and
      // area "hk" chosen, the model list still holds every model reported in "hk", not just the
      // chosen one.
      if (filterField == own) continue;
      const std::string& wanted = filter.*filterField;
      if (!wanted.empty() && o.*rowField != wanted) kept = false;
    }
    // The entry is created even when the row's count is 0, so such a value is still offered.
    if (kept) counts[o.*key] += o.count;
  }
  std::vector<std::pair<std::string_view, int64_t>> list(counts.begin(), counts.end());
  if (list.size() > kTopOptions) {
    // Only the entries that survive need ordering. Breaking ties by text makes the choice at the
    // cut independent of the hash map's order.
    std::partial_sort(list.begin(), list.begin() + kTopOptions, list.end(),
                      [](const auto& a, const auto& b) {
                        return a.second != b.second ? a.second > b.second : a.first < b.first;
                      });
    list.resize(kTopOptions);
  }
  std::vector<std::string> values;
  values.reserve(list.size());
  for (const auto& [v, n] : list) values.emplace_back(v);
  // The ranking by count only decided which values stay; the list itself is returned in text
  // order.
  std::sort(values.begin(), values.end());
  return values;
}

// Options of the day: for each filter, the values the other filters leave;
// areas in the table's order, capacities by size.
void writeOptions(JsonWriter& w, const StatsRows& rows, const StatsFilter& filter) {
  std::vector<std::string> models = offered(rows, filter, &OptionRow::model, &StatsFilter::model);
  std::vector<std::string> colors = offered(rows, filter, &OptionRow::color, &StatsFilter::color);
  std::vector<std::string> areas = offered(rows, filter, &OptionRow::area, &StatsFilter::area);
  // The areas arrive in text order, and the stable sort keeps that order among codes of equal
  // rank, that is, those outside the table.
  std::stable_sort(areas.begin(), areas.end(), [](const std::string& a, const std::string& b) {
    return areaRank(a) < areaRank(b);
  });
  std::vector<std::string> capacities =
      offered(rows, filter, &OptionRow::capacity, &StatsFilter::capacity);
  std::sort(capacities.begin(), capacities.end(), [](const std::string& a, const std::string& b) {
    return capacityOrder(a) < capacityOrder(b);
  });
  w.key("options").beginObject();
  w.key("model");
  writeStrings(w, models);
  w.key("area");
  writeStrings(w, areas);
  w.key("color");
  writeStrings(w, colors);
  w.key("capacity");
  writeStrings(w, capacities);
  w.endObject();
}

// "hourly", "hourly_products" and "products".
void writeHours(JsonWriter& w, const HourTotals& t, const ProductIndex& index) {
  const auto productCount = static_cast<size_t>(index.size());
  w.key("hourly").beginArray();
  for (int64_t n : t.hourly) w.value(n);
  w.endArray();
  w.key("hourly_products").beginArray();
  std::vector<ProductCount> list;
  // An hour without reports still writes an empty list, so the position in "hourly_products" is
  // the hour.
  for (size_t h = 0; h < 24; ++h) {
    list.clear();
    for (size_t id = 0; id < productCount; ++id) {
      if (int64_t n = t.perHour[h * productCount + id]; n != 0) {
        list.push_back({static_cast<int>(id), n});
      }
    }
    sortProducts(list);
    writeProducts(w, index, list, kTopHourProducts);
  }
  w.endArray();
  // The day's list comes from the full per-product totals, not from the hourly lists, which were
  // cut.
  list.clear();
  for (size_t id = 0; id < productCount; ++id) {
    if (t.products[id] != 0) list.push_back({static_cast<int>(id), t.products[id]});
  }
  sortProducts(list);
  w.key("products");
  writeProducts(w, index, list, kTopProducts);
}

// One city of "cities": its busiest products, each with its busiest stores.
void writeCity(JsonWriter& w, const City& c, const ProductIndex& index) {
  w.beginObject();
  w.key("area").value(c.area).key("city").value(c.city);
  // Here "stores" is a number, the city's distinct store numbers; inside each product below,
  // "stores" is a list of names.
  w.key("stores").value(c.stores);
  w.key("count").value(c.count);
  w.key("last_at").value(formatBeijingTime(c.lastAt));
  std::vector<const CityProduct*> byCount;
  for (const auto& p : c.products) byCount.push_back(&p);
  std::sort(byCount.begin(), byCount.end(), [](const CityProduct* a, const CityProduct* b) {
    if (a->count != b->count) return a->count > b->count;
    if (a->lastAt != b->lastAt) return a->lastAt > b->lastAt;
    return a->product < b->product;
  });
  // Taken before the cut below, so it counts all products of the city.
  w.key("product_count").value(static_cast<int64_t>(byCount.size()));
  if (byCount.size() > kTopCityProducts) byCount.resize(kTopCityProducts);
  w.key("products").beginArray();
  for (const CityProduct* p : byCount) {
    w.beginObject();
    writeProduct(w, index.key(p->product));
    w.key("count").value(p->count);
    // The city is const, so its stores are sorted in a copy. The full size is written as
    // "store_count" before the loop stops at kTopStoreNames.
    std::vector<StoreCount> stores = p->stores;
    std::sort(stores.begin(), stores.end(), [](const StoreCount& a, const StoreCount& b) {
      if (a.count != b.count) return a.count > b.count;
      if (a.lastAt != b.lastAt) return a.lastAt > b.lastAt;
      return a.name < b.name;
    });
    w.key("store_count").value(static_cast<int64_t>(stores.size()));
    w.key("stores").beginArray();
    for (size_t i = 0; i < stores.size() && i < kTopStoreNames; ++i) w.value(stores[i].name);
    w.endArray();
    w.key("last_at").value(formatBeijingTime(p->lastAt));
    w.endObject();
  }
  w.endArray();
  w.endObject();
}

}  // namespace

// The index must come first, as both groupings look up their product numbers in it. The members
// appear in the text in the order they are written here.
std::string buildStatsDocument(const StatsRows& rows, const StatsFilter& filter,
                               std::optional<int64_t> now) {
  const ProductIndex index(rows);
  const HourTotals hours = countHours(rows, index);
  const std::vector<City> cities = gatherCities(rows, index);

  JsonWriter w(-1, 4096);
  w.beginObject();
  w.key("total").value(hours.total);
  w.key("city_count").value(static_cast<int64_t>(cities.size()));
  // Counts products with reports in the hour rows. The index may be larger, since it also numbers
  // products seen only in store rows.
  w.key("product_count")
      .value(static_cast<int64_t>(std::count_if(hours.products.begin(), hours.products.end(),
                                                [](int64_t n) { return n != 0; })));
  writeHours(w, hours, index);
  w.key("cities").beginArray();
  for (const City* c : rankCities(cities)) writeCity(w, *c, index);
  w.endArray();
  // A report may be up to a few minutes ahead of the service's clock.
  std::optional<int64_t> latest = rows.latestAt;
  // With now at 10:15:30, a latest report of 10:17:00 is shown as 10:15:30. Without `now` the time
  // is written unchanged, and without any report the member is an empty string.
  if (latest && now && *latest > *now) latest = now;
  w.key("latest_at").value(latest ? formatBeijingTime(*latest) : std::string());
  writeOptions(w, rows, filter);
  w.endObject();
  return w.take();
}

}  // namespace tingchao::stats
