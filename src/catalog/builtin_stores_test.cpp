// The built-in store rows against the public list of open Apple stores kept in
// tools/catalog_data/retail-stores/: a row whose number is not a store of its
// area, or whose name and city belong to another store, would make the pickup
// request ask about the wrong store or none.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "catalog/builtin_data.h"
#include "site/records.h"

#ifndef TINGCHAO_STORE_REFERENCE_DIR
#error "TINGCHAO_STORE_REFERENCE_DIR names the folder of the public store list"
#endif

namespace tingchao {
namespace {

struct ReferenceStore {
  std::string number, name, city, page;
};

// One area's open stores by number, read from its JSON-lines file.
std::map<std::string, ReferenceStore> reference(const std::string& code) {
  std::map<std::string, ReferenceStore> out;
  std::ifstream in(std::string(TINGCHAO_STORE_REFERENCE_DIR) + "/" + code + ".jsonl");
  EXPECT_TRUE(in.good()) << "no public store list for " << code;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = parseJson(line);
    EXPECT_TRUE(j.ok()) << code << ": " << line;
    if (!j.ok()) continue;
    ReferenceStore s{(*j).value("StoreNumber", ""), (*j).value("Name", ""), (*j).value("City", ""),
                     (*j).value("StorePage", "")};
    out[s.number] = s;
  }
  EXPECT_FALSE(out.empty()) << code;
  return out;
}

// Lower case, a leading "the " dropped, only letters and digits kept (bytes of
// Chinese and Japanese characters are kept as they are).
std::string simplified(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (startsWith(s, "the ")) s.erase(0, 4);
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::isalnum(u)) out += c;
  }
  return out;
}

// The last path segment of a store page address: ".../retail/globalharbor/".
std::string pageName(std::string page) {
  while (!page.empty() && page.back() == '/') page.pop_back();
  return page.substr(page.rfind('/') + 1);
}

// Whether a store name of ours names the public store: the same name, the
// name its page goes by, a shorter or longer form of it, or (for the Chinese
// names of mainland stores) the name without its city in front.
bool namesStore(const std::string& ours, const ReferenceStore& s, const std::string& city) {
  std::string a = simplified(ours), b = simplified(s.name);
  if (a.empty()) return false;
  return a == b || a == pageName(s.page) || a.find(b) != std::string::npos ||
         b.find(a) != std::string::npos || simplified(city) + a == b;
}

// The English names of the mainland cities as the public list writes them.
const std::map<std::string, std::string>& cnCities() {
  static const std::map<std::string, std::string> m = {
      {"北京", "Beijing"},   {"上海", "Shanghai"}, {"天津", "Tianjin"},  {"重庆", "Chongqing"},
      {"成都", "Chengdu"},   {"杭州", "Hangzhou"}, {"宁波", "Ningbo"},   {"温州", "Wenzhou"},
      {"南京", "Nanjing"},   {"苏州", "Suzhou"},   {"无锡", "Wuxi"},     {"深圳", "Shenzhen"},
      {"广州", "Guangzhou"}, {"厦门", "Xiamen"},   {"福州", "Fuzhou"},   {"郑州", "Zhengzhou"},
      {"大连", "Dalian"},    {"沈阳", "Shenyang"}, {"济南", "Jinan"},    {"青岛", "Qingdao"},
      {"昆明", "Kunming"},   {"南宁", "Nanning"},  {"长沙", "Changsha"}, {"武汉", "Wuhan"},
  };
  return m;
}

StoreData storeDoc(const std::string& code) {
  StoreData d;
  auto text = GetStoreData(code);
  if (!text) return d;
  auto j = parseJson(*text);
  EXPECT_TRUE(j.ok()) << code;
  if (j.ok()) {
    EXPECT_TRUE(fromJson(*j, d).ok()) << code;
  }
  return d;
}

// The store name inside a display name: hk shows it alone, the others put the
// city and "-" in front.
std::string storeName(const std::string& code, const Store& s) {
  if (code == "hk") return s.CityStoreName;
  std::string prefix = s.City + "-";
  return startsWith(s.CityStoreName, prefix) ? s.CityStoreName.substr(prefix.size()) : "";
}

TEST(BuiltinStores, EveryRowIsTheOpenStoreOfItsNumber) {
  for (const char* code : {"cn", "hk", "jp", "us", "uk", "au"}) {
    SCOPED_TRACE(code);
    const auto known = reference(code);
    const StoreData doc = storeDoc(code);
    ASSERT_FALSE(doc.Stores.empty());
    for (const Store& s : doc.Stores) {
      SCOPED_TRACE(s.StoreNumber + " " + s.CityStoreName);
      auto it = known.find(s.StoreNumber);
      if (it == known.end()) {
        ADD_FAILURE() << "not a store of this area";
        continue;
      }
      const ReferenceStore& real = it->second;
      std::string city = s.City;
      if (std::string(code) == "cn") {
        auto en = cnCities().find(s.City);
        EXPECT_NE(en, cnCities().end()) << "city without an English name here: " << s.City;
        if (en != cnCities().end()) city = en->second;
      }
      EXPECT_EQ(city, real.city) << "the store of this number is in " << real.city;
      const std::string name = storeName(code, s);
      EXPECT_FALSE(name.empty()) << "display name does not start with the city";
      EXPECT_TRUE(namesStore(name, real, s.City)) << "this number is " << real.name;
    }
  }
}

TEST(BuiltinStores, NameCheckTellsStoresApart) {
  const ReferenceStore globalHarbor{"R683", "环球港", "Shanghai",
                                    "https://www.apple.com.cn/retail/globalharbor/"};
  const ReferenceStore ist{"R493", "南京艾尚天地", "Nanjing",
                           "https://www.apple.com.cn/retail/nanjingist/"};
  const ReferenceStore stanford{"R099", "Stanford Shopping Center", "Palo Alto",
                                "https://www.apple.com/retail/stanford/"};
  const ReferenceStore fukuoka{"R048", "福岡", "Fukuoka-shi",
                               "https://www.apple.com/jp/retail/fukuoka/"};
  struct Case {
    const char* ours;
    const ReferenceStore& real;
    const char* city;
    bool same;
  } cases[] = {
      {"环球港", globalHarbor, "上海", true},
      {"七宝", globalHarbor, "上海", false},
      {"艾尚天地", ist, "南京", true},
      {"虹悦城", ist, "南京", false},
      {"Stanford", stanford, "Palo Alto", true},
      {"The Stanford Shopping Center", stanford, "Palo Alto", true},
      {"Palo Alto", stanford, "Palo Alto", false},
      {"Fukuoka", fukuoka, "Fukuoka-shi", true},
      {"Tenjin", fukuoka, "Fukuoka-shi", false},
      {"", stanford, "Palo Alto", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(namesStore(c.ours, c.real, c.city), c.same) << c.ours << " / " << c.real.name;
  }
}

TEST(BuiltinStores, LastResortRowsAreOpenStoresOfTheirArea) {
  const auto& table = fallbackStores();
  for (const Area& area : SupportedAreas()) {
    SCOPED_TRACE(area.Locale);
    auto entry = table.find(area.Locale);
    ASSERT_NE(entry, table.end());
    const auto known = reference(area.ShortCode);
    std::map<std::string, Store> doc;
    for (const Store& s : storeDoc(area.ShortCode).Stores) doc[s.StoreNumber] = s;
    for (const Store& s : entry->second) {
      SCOPED_TRACE(s.StoreNumber + " " + s.CityStoreName);
      if (!known.count(s.StoreNumber)) {
        ADD_FAILURE() << "not a store of this area";
        continue;
      }
      if (area.ShortCode == "sg") continue;
      // The built-in document holds the same store under the same number.
      auto row = doc.find(s.StoreNumber);
      if (row == doc.end()) {
        ADD_FAILURE() << "not in the built-in store document";
        continue;
      }
      if (area.ShortCode == "cn") {
        EXPECT_EQ(s.CityStoreName, row->second.CityStoreName);
      } else if (startsWith(area.Locale, "en_")) {
        // A Chinese city name, "-", the store name of the document.
        auto dash = s.CityStoreName.find('-');
        EXPECT_NE(dash, std::string::npos);
        if (dash != std::string::npos) {
          EXPECT_EQ(s.CityStoreName.substr(dash + 1), storeName(area.ShortCode, row->second));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tingchao
