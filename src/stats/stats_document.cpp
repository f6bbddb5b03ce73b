#include "stats/stats_document.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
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

bool validText(std::string_view s) { return s.size() <= kMaxFieldBytes && isValidUTF8(s); }

// A product as the page names it.
struct ProductKey {
  std::string model, color, capacity;
  auto operator<=>(const ProductKey&) const = default;
};

// Capacities ordered by size: storage (GB, TB) first, then case sizes (mm),
// then anything else by its text.
std::tuple<int, double, std::string> capacityOrder(const std::string& c) {
  char* end = nullptr;
  double v = std::strtod(c.c_str(), &end);
  std::string_view unit = end ? std::string_view(end) : std::string_view();
  if (end != c.c_str()) {
    if (unit == "GB") return {0, v, c};
    if (unit == "TB") return {0, v * 1024, c};
    if (unit == "mm") return {1, v, c};
  }
  return {2, 0, c};
}

struct ProductCount {
  ProductKey key;
  int64_t count = 0;
};

void sortProducts(std::vector<ProductCount>& list) {
  std::sort(list.begin(), list.end(), [](const ProductCount& a, const ProductCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.key < b.key;
  });
}

void writeProduct(JsonWriter& w, const ProductKey& k) {
  w.key("model").value(k.model).key("color").value(k.color).key("capacity").value(k.capacity);
}

void writeProducts(JsonWriter& w, const std::vector<ProductCount>& list) {
  w.beginArray();
  for (const auto& p : list) {
    w.beginObject();
    writeProduct(w, p.key);
    w.key("count").value(p.count).endObject();
  }
  w.endArray();
}

struct CityProduct {
  ProductKey key;
  int64_t count = 0;
  int64_t lastAt = 0;
  // Store name -> (reports, latest time): names are listed busiest first.
  std::map<std::string, std::pair<int64_t, int64_t>> stores;
};

struct City {
  std::string area, city;
  int64_t count = 0;
  int64_t lastAt = 0;
  std::set<std::string> storeNumbers;
  std::map<ProductKey, CityProduct> products;
};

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
  static constexpr std::array<Field, 5> kFields = {{{"area", &StatsFilter::area},
                                                    {"model", &StatsFilter::model},
                                                    {"capacity", &StatsFilter::capacity},
                                                    {"color", &StatsFilter::color},
                                                    {"city", &StatsFilter::city}}};
  for (const Field& f : kFields) {
    std::string value = param(f.name);
    if (!validText(value) || value.find('\0') != std::string::npos) {
      return Error(std::string(f.name) + ": too long or not valid UTF-8");
    }
    sel.filter.*(f.member) = std::move(value);
  }
  if (!sel.filter.area.empty() && !areaFor(sel.filter.area)) {
    return Error("area: unknown area code");
  }
  std::string recent = param("recent");
  if (recent == "1") {
    sel.window = std::make_pair(now - kRecentSpan, now + 1);
  } else if (!recent.empty() && recent != "0") {
    return Error("recent: expected 1 or nothing");
  }
  return sel;
}

std::string buildStatsDocument(const StatsRows& rows) {
  // Hours and products.
  std::array<int64_t, 24> hourly{};
  std::array<std::map<ProductKey, int64_t>, 24> perHour;
  std::map<ProductKey, int64_t> products;
  int64_t total = 0;
  for (const auto& r : rows.hours) {
    const int h = beijingHour(r.hour);
    ProductKey key{r.model, r.color, r.capacity};
    hourly[h] += r.count;
    perHour[h][key] += r.count;
    products[key] += r.count;
    total += r.count;
  }

  // Cities.
  std::map<std::pair<std::string, std::string>, City> cities;
  for (const auto& r : rows.stores) {
    City& c = cities[{r.area, r.city}];
    c.area = r.area;
    c.city = r.city;
    c.count += r.count;
    c.lastAt = std::max(c.lastAt, r.lastAt);
    c.storeNumbers.insert(r.storeNumber);
    ProductKey key{r.model, r.color, r.capacity};
    CityProduct& p = c.products[key];
    p.key = key;
    p.count += r.count;
    p.lastAt = std::max(p.lastAt, r.lastAt);
    auto& store = p.stores[r.storeName];
    store.first += r.count;
    store.second = std::max(store.second, r.lastAt);
  }
  std::vector<const City*> ranking;
  ranking.reserve(cities.size());
  for (const auto& [key, c] : cities) ranking.push_back(&c);
  std::sort(ranking.begin(), ranking.end(), [](const City* a, const City* b) {
    if (a->count != b->count) return a->count > b->count;
    if (a->lastAt != b->lastAt) return a->lastAt > b->lastAt;
    return std::tie(a->area, a->city) < std::tie(b->area, b->city);
  });

  // Options of the day.
  std::set<std::string> models, colors, areaSet, capacitySet;
  for (const auto& o : rows.options) {
    models.insert(o.model);
    colors.insert(o.color);
    areaSet.insert(o.area);
    capacitySet.insert(o.capacity);
  }
  std::vector<std::string> areas(areaSet.begin(), areaSet.end());
  std::stable_sort(areas.begin(), areas.end(), [](const std::string& a, const std::string& b) {
    return areaRank(a) < areaRank(b);
  });
  std::vector<std::string> capacities(capacitySet.begin(), capacitySet.end());
  std::sort(capacities.begin(), capacities.end(), [](const std::string& a, const std::string& b) {
    return capacityOrder(a) < capacityOrder(b);
  });

  JsonWriter w(-1, 4096);
  w.beginObject();
  w.key("total").value(total);
  w.key("city_count").value(static_cast<int64_t>(cities.size()));
  w.key("hourly").beginArray();
  for (int64_t n : hourly) w.value(n);
  w.endArray();
  w.key("hourly_products").beginArray();
  for (const auto& hour : perHour) {
    std::vector<ProductCount> list;
    for (const auto& [key, n] : hour) list.push_back({key, n});
    sortProducts(list);
    writeProducts(w, list);
  }
  w.endArray();
  {
    std::vector<ProductCount> list;
    for (const auto& [key, n] : products) list.push_back({key, n});
    sortProducts(list);
    w.key("products");
    writeProducts(w, list);
  }
  w.key("cities").beginArray();
  for (const City* c : ranking) {
    w.beginObject();
    w.key("area").value(c->area).key("city").value(c->city);
    w.key("stores").value(static_cast<int64_t>(c->storeNumbers.size()));
    w.key("count").value(c->count);
    w.key("last_at").value(formatBeijingTime(c->lastAt));
    std::vector<const CityProduct*> list;
    for (const auto& [key, p] : c->products) list.push_back(&p);
    std::sort(list.begin(), list.end(), [](const CityProduct* a, const CityProduct* b) {
      if (a->count != b->count) return a->count > b->count;
      if (a->lastAt != b->lastAt) return a->lastAt > b->lastAt;
      return a->key < b->key;
    });
    w.key("products").beginArray();
    for (const CityProduct* p : list) {
      w.beginObject();
      writeProduct(w, p->key);
      w.key("count").value(p->count);
      std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> stores(p->stores.begin(),
                                                                              p->stores.end());
      std::stable_sort(stores.begin(), stores.end(), [](const auto& a, const auto& b) {
        if (a.second.first != b.second.first) return a.second.first > b.second.first;
        return a.second.second > b.second.second;
      });
      w.key("stores").beginArray();
      for (const auto& s : stores) w.value(s.first);
      w.endArray();
      w.key("last_at").value(formatBeijingTime(p->lastAt));
      w.endObject();
    }
    w.endArray();
    w.endObject();
  }
  w.endArray();
  w.key("latest_at").value(rows.latestAt ? formatBeijingTime(*rows.latestAt) : std::string());
  w.key("options").beginObject();
  w.key("model");
  writeStrings(w, std::vector<std::string>(models.begin(), models.end()));
  w.key("area");
  writeStrings(w, areas);
  w.key("color");
  writeStrings(w, std::vector<std::string>(colors.begin(), colors.end()));
  w.key("capacity");
  writeStrings(w, capacities);
  w.endObject();
  w.endObject();
  return w.take();
}

}  // namespace tingchao::stats
