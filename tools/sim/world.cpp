/*
 * Builds an in-memory world of stores and product variants for each supported area, then renders
 * it as HTML pages with JSON embedded in a script element. buildWorld comes first: it parses the
 * built-in catalog documents, applies the per-area changes and fills the lookup indexes.
 * storeListPage and buyPage only read its result. The series table ties the parts together,
 * because one index selects a table row, the variants in AreaWorld::series and the route in
 * buyPageRoutes. The two kinds of buy page encode their variants differently, but share one HTML
 * shell that pads them with filler.
 */
#include "world.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "catalog/builtin_data.h"
#include "catalog/colors.h"
#include "catalog/watch_products.h"
#include "life.h"
#include "tests/fixtures/fixture_pages.h"

namespace tingchao::sim {

namespace {

struct SeriesPage {
  // Must equal a key of ProductData::Products exactly, since buildWorld finds the variants by
  // comparing the two; it is also the page heading.
  const char* group;
  // Read only by watchPage, to recognise the Ultra series.
  const char* type;
  const char* route;
  // Chooses between watchPage and phonePage in buyPage.
  bool watch;
};

// The order is part of the contract: buildWorld adds its new phones to index 1, and callers of
// buyPage pass positions in this table.
constexpr SeriesPage kSeries[] = {
    {"iPhone Duo", "iphoneduo", "/shop/buy-iphone/iphone-duo", false},
    {"iPhone 18 Pro", "iphone18pro", "/shop/buy-iphone/iphone-18-pro", false},
    {"iPhone 16", "iphone16", "/shop/buy-iphone/iphone-16", false},
    {"Apple Watch Series 12", "watchs12", "/shop/buy-watch/apple-watch", true},
    {"Apple Watch SE 3", "watchse3", "/shop/buy-watch/apple-watch-se", true},
    {"Apple Watch Ultra 4", "watchultra4", "/shop/buy-watch/apple-watch-ultra", true},
};

// Per area: the pickup layout and the store the site has opened since the
// built-in lists were made.
struct AreaChanges {
  // Compared with Area::ShortCode.
  const char* code;
  PickupLayout layout;
  Store opened;
};

// buildWorld takes both the layout and the opened store from the matching row, so an area added to
// SupportedAreas needs a row here too. Store values run number, name, province, city, postal code.
// With an empty postal code, as for hk, storesNear can reach the store only through its city.
const AreaChanges kChanges[] = {
    {"cn", PickupLayout::ContentStores, {"R801", "上海-前滩太古里", "上海", "上海", "200126"}},
    {"hk", PickupLayout::Eligibility, {"R802", "Kowloon City-啟德", "", "Kowloon City", ""}},
    {"jp", PickupLayout::Stores, {"R803", "Kyoto-shi-Shijo", "Kyoto", "Kyoto-shi", "600-8006"}},
    {"sg", PickupLayout::Eligibility, {"R804", "Singapore-Tampines", "", "Singapore", "529510"}},
    {"us",
     PickupLayout::Stores,
     {"R805", "New York-Hudson Yards", "New York", "New York", "10001"}},
    {"uk",
     PickupLayout::ContentStores,
     {"R806", "London-Canary Wharf", "London", "London", "E14 5AB"}},
    {"au",
     PickupLayout::Eligibility,
     {"R807", "Parramatta-Parramatta", "New South Wales", "Parramatta", "2150"}},
};

// Singapore has no built-in store document; the page lists these.
const std::vector<Store>& singaporeStores() {
  static const std::vector<Store> stores = {
      {"R669", "Singapore-Orchard Road", "", "Singapore", "238872"},
      {"R633", "Singapore-Marina Bay Sands", "", "Singapore", "018972"},
      {"R736", "Singapore-Jewel Changi Airport", "", "Singapore", "819666"},
  };
  return stores;
}

// Removes the city by its full name rather than at the first hyphen, because a city can contain
// one: "Kyoto-shi-Shijo" with city "Kyoto-shi" gives "Shijo". A name without that prefix, or a
// store without a city, keeps its whole name.
std::string storeNameOf(const Store& s) {
  const std::string prefix = s.City + "-";
  if (!s.City.empty() && startsWith(s.CityStoreName, prefix)) {
    return s.CityStoreName.substr(prefix.size());
  }
  return s.CityStoreName;
}

// The English colour name the site would print for a Chinese display colour,
// or the colour itself when the vocabulary has none.
std::string englishColor(const std::string& color) {
  for (const auto& [key, value] : colorVocabulary()) {
    // The second test makes sure the key translates back to the same display colour, so a reader
    // that applies translateColor to the page recovers the colour we started from.
    if (value == color && translateColor(key) == color) return std::string(key);
  }
  return color;
}

// The dimension code whose label is `label`, among `codes`.
std::string codeForLabel(const std::string& label, std::initializer_list<const char*> codes,
                         std::string (*translate)(std::string_view)) {
  // The translation runs only from code to label, so the inverse is found by trying each code. The
  // first match wins, and an unknown label is returned unchanged and ends up on the page as its
  // own code.
  for (const char* c : codes) {
    if (translate(c) == label) return c;
  }
  return label;
}

std::string watchColorCode(const std::string& label) {
  return codeForLabel(label,
                      {"black", "darkbronze", "lightgold", "midnight", "natural", "nightblue",
                       "pearlwhite", "radiantgold", "space_gray", "starlight"},
                      translateWatchColor);
}

// Part numbers are split after five characters: "MFG13CH/A" gives "CH/A". A code with nothing
// after the fifth character falls back to "LL/A".
std::string regionOf(const std::string& code) {
  return code.size() > 5 ? code.substr(5) : std::string("LL/A");
}

// The locale prefix of an area on the global site ("/jp"), "" for cn and us.
std::string pathPrefix(const std::string& code) {
  return code == "cn" || code == "us" ? std::string() : "/" + code;
}

// District carries the postal code here, the same field storesNear matches a location against.
Json storeEntry(const Store& s) {
  return Json{{"id", s.StoreNumber},
              {"name", storeNameOf(s)},
              {"telephone", "400-666-8800"},
              {"address",
               {{"address1", s.City + " " + storeNameOf(s)},
                {"city", s.City},
                {"postalCode", s.District},
                {"stateName", s.Province}}},
              {"hours", Json::array({{{"days", "Mon-Sun"}, {"time", "10:00 - 22:00"}}})}};
}

// Zero bytes yields an empty string without calling the generator.
std::string filler(size_t bytes, uint32_t seed) {
  return bytes ? fixtures::fillerMarkup(bytes, seed) : std::string();
}

std::string pageShell(const std::string& title, const std::string& head, const std::string& body,
                      size_t fillerBytes, uint32_t seed) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\" class=\"no-js\">\n<head>\n"
      "<meta charset=\"utf-8\">\n<title>" +
      title + "</title>\n";
  // Half the filler goes before the head content and the rest after the body, so the data sits in
  // the middle of the page. The second half takes the remainder: 101 bytes split into 50 and 51.
  // The shell and the data come on top of fillerBytes.
  page += filler(fillerBytes / 2, seed);
  page += head;
  page += "</head>\n<body>\n<div id=\"ac-globalnav\"><a href=\"/\">Apple&nbsp;Store</a></div>\n";
  page += body;
  page += filler(fillerBytes - fillerBytes / 2, seed + 1);
  page += "\n</body>\n</html>\n";
  return page;
}

std::string phonePage(const AreaWorld& area, const SeriesPage& series,
                      const std::vector<ProductInfo>& variants, size_t fillerBytes) {
  Json products = Json::array();
  for (const auto& p : variants) {
    const std::string color = englishColor(p.Color);
    // The sku is the lower-case, hyphenated form of the name below: "iPhone 18 Pro", "256GB" and
    // "Black" would give "iphone-18-pro-256gb-black".
    std::string sku = toLowerASCII(p.Model + "-" + p.Capacity + "-" + color);
    std::replace(sku.begin(), sku.end(), ' ', '-');
    products.push_back({{"sku", sku},
                        {"partNumber", p.Code},
                        {"name", p.Model + " " + p.Capacity + " " + color},
                        {"price", {{"currency", area.area.ShortCode}}}});
  }
  Json metrics{{"data", {{"products", products}}}, {"meta", {{"page", series.route}}}};
  const std::string body = "<main><h1>" + std::string(series.group) +
                           "</h1></main>\n<script type=\"application/json\" id=\"metrics\">" +
                           dumpJson(metrics) + "</script>\n";
  // Hashing the route gives each series its own filler seed, the same in every area.
  return pageShell(std::string("Buy ") + series.group, "", body, fillerBytes,
                   static_cast<uint32_t>(hashText(series.route)));
}

std::string watchPage(const AreaWorld& area, const SeriesPage& series,
                      const std::vector<ProductInfo>& variants, size_t fillerBytes) {
  // The string_view makes this compare text; two plain char pointers would be compared by address.
  const bool ultra = std::string_view(series.type) == "watchultra4";
  Json products = Json::array();
  Json links = Json::array();
  Json sizes = Json::object();
  Json colors = Json::object();
  // Purchase paths already linked, so variants sharing a path produce one link.
  std::set<std::string> linked;
  for (const auto& p : variants) {
    // "铝金属 · 深空灰色 · GPS": material, colour and connection labels.
    std::vector<std::string> labels;
    size_t start = 0;
    // A middle dot in UTF-8 with a space on either side. Searching for the spaces as well keeps
    // them out of the labels.
    const std::string dot = " \xc2\xb7 ";
    while (true) {
      size_t at = p.Color.find(dot, start);
      labels.push_back(
          p.Color.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + dot.size();
    }
    // Material, colour and connection are read by position below, so a variant that does not split
    // into exactly three labels is left off the page.
    if (labels.size() != 3) continue;
    const std::string material =
        codeForLabel(labels[0], {"aluminum", "titanium", "ceramic"}, translateWatchMaterial);
    const std::string color = watchColorCode(labels[1]);
    const std::string connection =
        codeForLabel(labels[2], {"gps", "gpscell"}, translateWatchConnection);
    Json dims{{std::string(kWatchSizeDimension), p.Capacity},
              {std::string(kWatchColorDimension), color}};
    // The Ultra page leaves out what every Ultra shares.
    if (!ultra) {
      dims[std::string(kWatchMaterialDimension)] = material;
      dims[std::string(kWatchConnectionDimension)] = connection;
    }
    products.push_back({{"part", p.Code}, {"dimensions", dims}});
    // Keyed by size, so variants of the same size overwrite one entry instead of adding another.
    // The two-character unit is cut off: "46mm" is shown as "46 毫米".
    sizes[p.Capacity] = {{"text", p.Capacity.substr(0, p.Capacity.size() - 2) + " 毫米"}};
    colors[color] = {{"text", labels[1]}};
    // Searching from just past "/shop/buy-watch/" requires a further slash, so a bare series path
    // such as "/shop/buy-watch/apple-watch" gets no link. This test runs before the insert, which
    // keeps linked.size() equal to the number of links.
    if (p.PurchasePath.find('/', std::string("/shop/buy-watch/").size()) != std::string::npos &&
        linked.insert(p.PurchasePath).second) {
      // Links carry the area's prefix and, on some pages, a trailing slash.
      std::string url = pathPrefix(area.area.ShortCode) + p.PurchasePath;
      // The set already includes the current path, so the second, fourth and later even links get
      // the slash.
      if (linked.size() % 2 == 0) url += "/";
      // The text names the material and connection, which on the Ultra page appear nowhere else.
      // "&nbsp;" is written literally into the JSON string.
      links.push_back(
          {{"url", url},
           {"text", p.Capacity + "&nbsp;" + labels[1] + labels[0] + "表壳；" + labels[2]}});
    }
  }
  Json data{
      {"products", products},
      {"watchProductSelectionDataNoJS", links},
      {"displayValues",
       {{std::string(kWatchSizeDimension), sizes}, {std::string(kWatchColorDimension), colors}}}};
  // The wrapper is a JavaScript object literal with an unquoted key, so only the value of
  // productSelectionData is JSON; a reader has to cut it out first.
  const std::string body =
      "<main><h1>" + std::string(series.group) +
      "</h1></main>\n<script>window.PRODUCT_SELECTION_BOOTSTRAP = {productSelectionData: " +
      dumpJson(data) + "};</script>\n";
  return pageShell(std::string("Buy ") + series.group, "", body, fillerBytes,
                   static_cast<uint32_t>(hashText(series.route)));
}

// Text that does not parse gives a default-constructed T. The result of fromJson is ignored, so
// after a failed conversion the document is returned as fromJson left it.
template <typename T>
T parseDocument(std::string_view text) {
  T doc;
  auto json = parseJson(text);
  if (json) (void)fromJson(*json, doc);
  return doc;
}

}  // namespace

// Postal-code matches are all returned, even beyond eight; stores of the same cities then fill the
// list up to eight. For sg, "238872" finds Orchard Road first, then the other Singapore stores in
// list order. The pointers refer to elements of `stores` and last only while that vector is
// unchanged.
std::vector<const Store*> AreaWorld::storesNear(std::string_view location) const {
  std::vector<const Store*> out;
  std::set<std::string> cities;
  for (const auto& s : stores) {
    // Without the empty check, an empty location would match stores that have no postal code.
    if (!location.empty() && s.District == location) {
      out.push_back(&s);
      cities.insert(s.City);
    }
  }
  for (const auto& s : stores) {
    if (out.size() >= 8) break;
    // The postal-code test keeps stores from the first pass from being added twice.
    if (cities.count(s.City) && s.District != location) out.push_back(&s);
  }
  return out;
}

// Returns null for an unknown number. The index holds positions, not pointers, so it stays correct
// when an AreaWorld is copied or moved.
const Store* AreaWorld::findStore(std::string_view number) const {
  auto it = storeIndex.find(number);
  return it == storeIndex.end() ? nullptr : &stores[it->second];
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<std::string>& buyPageRoutes() {
  static const std::vector<std::string> routes = [] {
    std::vector<std::string> r;
    for (const auto& s : kSeries) r.emplace_back(s.route);
    return r;
  }();
  return routes;
}

std::vector<AreaWorld> buildWorld() {
  std::vector<AreaWorld> world;
  for (const Area& area : SupportedAreas()) {
    AreaWorld w;
    w.area = area;
    const AreaChanges* changes = nullptr;
    for (const auto& c : kChanges) {
      if (area.ShortCode == c.code) changes = &c;
    }
    w.layout = changes->layout;

    auto storeDoc = GetStoreData(area.ShortCode);
    // The stores are copied into the world, so the rename below leaves the shared Singapore list
    // untouched.
    w.stores = storeDoc ? parseDocument<StoreData>(*storeDoc).Stores : singaporeStores();
    // A store renamed since the lists were made.
    if (!w.stores.empty()) {
      // Takes the second store, or the sole one. The suffix goes at the end, so storeNameOf still
      // finds the city prefix. This reference must not be used after the push_back below, which
      // may move the elements.
      Store& renamed = w.stores.size() > 1 ? w.stores[1] : w.stores[0];
      const bool chinese = area.Locale == "zh_CN" || area.Locale == "zh_HK";
      renamed.CityStoreName += chinese ? "旗舰店" : " Flagship";
      w.renamedStore = renamed.StoreNumber;
    }
    w.stores.push_back(changes->opened);
    w.newStore = changes->opened.StoreNumber;
    // Runs after the new store is appended so that findStore can find it too.
    for (size_t i = 0; i < w.stores.size(); ++i) w.storeIndex[w.stores[i].StoreNumber] = i;

    auto productDoc = GetProductData(area.ShortCode);
    ProductData products = productDoc ? parseDocument<ProductData>(*productDoc) : ProductData{};
    for (const auto& s : kSeries) {
      std::vector<ProductInfo> variants;
      for (const auto& [group, list] : products.Products) {
        if (group == s.group) variants = list;
      }
      // A series the area does not sell is still added, with an empty list, to keep positions
      // aligned with kSeries.
      w.series.emplace_back(s.group, std::move(variants));
    }
    // A colour the built-in lists do not have yet.
    auto& pro = w.series[1].second;
    if (!pro.empty()) {
      // The new parts borrow the region suffix of an existing variant, so their numbers look like
      // the others of this area. With no variants there is nothing to copy from, and newParts
      // stays empty.
      const std::string region = regionOf(pro.front().Code);
      pro.push_back({"iPhone 18 Pro", "256GB", "森林绿色", "MFG13" + region, "iphone18pro", ""});
      pro.push_back(
          {"iPhone 18 Pro Max", "256GB", "森林绿色", "MFG23" + region, "iphone18promax", ""});
      w.newParts = {"MFG13" + region, "MFG23" + region};
    }
    // Collected last so that the parts just added are included.
    for (const auto& [_, list] : w.series) {
      for (const auto& p : list) w.parts.insert(p.Code);
    }
    world.push_back(std::move(w));
  }
  return world;
}

std::string storeListPage(const std::vector<AreaWorld>& world, size_t fillerBytes) {
  Json list = Json::array();
  for (const auto& w : world) {
    Json entry{{"locale", w.area.Locale}, {"localeName", w.area.Title}};
    Json direct = Json::array();
    Json groups = Json::array();
    // Maps a province to its position in `groups`; a position stays right while the array grows.
    std::map<std::string, size_t> groupIndex;
    for (const auto& s : w.stores) {
      if (s.Province.empty()) {
        direct.push_back(storeEntry(s));
        continue;
      }
      // emplace keeps the existing position for a known province: provinces A, B, A give 0, 1, 0.
      // Groups therefore appear in the order their first store does.
      auto [it, added] = groupIndex.emplace(s.Province, groups.size());
      if (added) groups.push_back({{"name", s.Province}, {"store", Json::array()}});
      groups[it->second]["store"].push_back(storeEntry(s));
    }
    // A store about to open, without a number yet: the site lists it, the
    // application must not.
    direct.push_back(
        {{"id", ""}, {"name", "Coming soon"}, {"address", {{"city", ""}, {"postalCode", ""}}}});
    // The two keys differ by one letter: "states" takes the ungrouped stores, "state" the groups
    // by province.
    entry["states"] = direct;
    entry["state"] = groups;
    list.push_back(entry);
  }
  Json data{{"props", {{"pageProps", {{"locale", "zh_CN"}, {"storeList", list}}}}},
            {"page", "/retail/storelist"}};
  const std::string script =
      "<script crossorigin=\"anonymous\" id=\"__NEXT_DATA__\" type=\"application/json\">" +
      dumpJson(data) + "</script>\n";
  return pageShell("Apple Store 零售店 - Apple (中国大陆)", "",
                   "<main><h1>找到 Apple Store 零售店</h1></main>\n" + script, fillerBytes, 7);
}

// The index is used unchecked on both kSeries and area.series, so it must be below the number of
// series, and the area must come from buildWorld.
std::string buyPage(const AreaWorld& area, size_t seriesIndex, size_t fillerBytes) {
  const SeriesPage& series = kSeries[seriesIndex];
  const auto& variants = area.series[seriesIndex].second;
  return series.watch ? watchPage(area, series, variants, fillerBytes)
                      : phonePage(area, series, variants, fillerBytes);
}

}  // namespace tingchao::sim
