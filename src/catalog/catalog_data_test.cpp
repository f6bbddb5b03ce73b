// The built-in documents: counts, dates, keys, telling rows and the forms the
// rest of the system relies on (titles that split, part numbers per area,
// watch configuration paths).
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <set>

#include "base/json.h"
#include "base/text.h"
#include "catalog/builtin_data.h"
#include "catalog/colors.h"
#include "site/records.h"

namespace tingchao {
namespace {

// A missing document is recorded as a failure and answered with an empty StoreData, because an
// empty optional may not be dereferenced. EXPECT does not leave the function, so the early return
// has to.
StoreData storeDoc(const std::string& code) {
  auto text = GetStoreData(code);
  EXPECT_TRUE(text.has_value()) << code;
  StoreData d;
  if (!text) return d;
  auto j = parseJson(*text);
  EXPECT_TRUE(j.ok()) << code;
  EXPECT_TRUE(fromJson(*j, d).ok()) << code;
  return d;
}

// Goes through the same checks as storeDoc: present, valid JSON, decodable. A failed lookup comes
// back without groups, so a caller that indexes into the result must check its size first.
ProductData productDoc(const std::string& code) {
  auto text = GetProductData(code);
  EXPECT_TRUE(text.has_value()) << code;
  ProductData d;
  if (!text) return d;
  auto j = parseJson(*text);
  EXPECT_TRUE(j.ok()) << code;
  EXPECT_TRUE(fromJson(*j, d).ok()) << code;
  return d;
}

TEST(BuiltinData, StoreDocumentsHaveTheirCountsDatesAndUniqueNumbers) {
  struct Case {
    const char* code;
    size_t stores;
    const char* date;
  } cases[] = {
      {"cn", 46, "2025-01-27 12:00:00"}, {"hk", 6, "2025-09-10 22:05:05"},
      {"jp", 10, "2025-01-27 12:00:00"}, {"us", 271, "2025-01-27 12:00:00"},
      {"uk", 40, "2025-01-27 12:00:00"}, {"au", 22, "2025-01-27 12:00:00"},
  };
  // FullMatch ties the pattern to both ends, so R683 passes while R68 and R6830 do not.
  static const RE2 number("R\\d{3}");
  for (const auto& c : cases) {
    StoreData d = storeDoc(c.code);
    EXPECT_EQ(d.AreaCode, c.code);
    EXPECT_EQ(d.UpdateTime, c.date) << c.code;
    EXPECT_EQ(d.Stores.size(), c.stores) << c.code;
    std::set<std::string> seen;
    for (const Store& s : d.Stores) {
      EXPECT_TRUE(RE2::FullMatch(s.StoreNumber, number)) << c.code << " " << s.StoreNumber;
      // insert gives false in second when the number is already in the set. The set is made anew
      // for each area, so two areas may share a number.
      EXPECT_TRUE(seen.insert(s.StoreNumber).second) << c.code << " repeats " << s.StoreNumber;
      EXPECT_FALSE(s.CityStoreName.empty()) << c.code << " " << s.StoreNumber;
    }
  }
  // Codes are matched exactly: CN finds nothing although cn does. The area sg has no store
  // document, so its list has to come from a file or the fallback table.
  EXPECT_FALSE(GetStoreData("sg").has_value());
  EXPECT_FALSE(GetStoreData("CN").has_value());
  EXPECT_FALSE(GetStoreData("").has_value());
}

TEST(BuiltinData, TellingStoreRows) {
  // An unknown number gives a blank Store, so the comparison below fails and names the row. The
  // loop may run over a member of the returned temporary, since binding to it keeps the whole
  // StoreData alive.
  auto find = [](const std::string& code, const std::string& number) {
    for (const Store& s : storeDoc(code).Stores) {
      if (s.StoreNumber == number) return s;
    }
    return Store{};
  };
  EXPECT_EQ(find("cn", "R683"), (Store{"R683", "上海-环球港", "上海", "上海", "200062"}));
  EXPECT_EQ(find("jp", "R718"),
            (Store{"R718", "Chiyoda-ku-Marunouchi", "Tokyo", "Chiyoda-ku", "100-0005"}));
  EXPECT_EQ(find("hk", "R428"), (Store{"R428", "ifc mall", "", "Central", ""}));
}

TEST(BuiltinData, ProductDocumentsHoldTheSixGroups) {
  // The sizes add up to the 79 part numbers expected at the end of the area loop: 8 + 32 + 5 + 24
  // + 8 + 2. The order counts too, as groups are compared by index.
  const std::vector<std::pair<std::string, size_t>> groups = {
      {"iPhone Duo", 8},       {"iPhone 18 Pro", 32},
      {"iPhone 16", 5},        {"Apple Watch Series 12", 24},
      {"Apple Watch SE 3", 8}, {"Apple Watch Ultra 4", 2},
  };
  // Looked for anywhere in the part number. The entry for cn stops at the slash because both
  // endings occur, as in MYEV3CH/A and MJK64CH/B. A supported area without an entry here makes
  // at() throw.
  const std::map<std::string, std::string> suffix = {
      {"cn", "CH/"},  {"hk", "ZA/A"}, {"jp", "J/A"}, {"sg", "ZP/A"},
      {"us", "LL/A"}, {"uk", "B/A"},  {"au", "X/A"},
  };
  const std::set<std::string> types = {"iphoneduo", "iphone18pro", "iphone18promax", "iphone16",
                                       "watchs12",  "watchse3",    "watchultra4"};
  // The title split of the observation reports.
  static const RE2 title("^(.+?)\\s+(\\d+(?:\\.\\d+)?(?:GB|TB|mm))\\s+(.+)$");
  // In 46mm-cellular-space-gray-aluminium-black-braided-solo-loop the case colour is "space-gray"
  // and the band is all that follows the material. Both spellings of aluminium are accepted.
  static const RE2 watchPath(
      "/shop/buy-watch/apple-watch(-se|-ultra)?/"
      "\\d+mm-(gps|cellular)-[a-z-]+-(aluminium|aluminum|titanium)-[a-z-]+");

  for (const Area& area : SupportedAreas()) {
    const std::string& code = area.ShortCode;
    ProductData d = productDoc(code);
    EXPECT_EQ(d.AreaCode, code);
    EXPECT_TRUE(startsWith(d.UpdateTime, "2026-09-12 ")) << code << " " << d.UpdateTime;
    // Has to stop the test on a wrong count, as the loop below indexes d.Products up to
    // groups.size().
    ASSERT_EQ(d.Products.size(), groups.size()) << code;
    std::set<std::string> codes;
    for (size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(d.Products[g].first, groups[g].first) << code;
      EXPECT_EQ(d.Products[g].second.size(), groups[g].second) << code << " " << groups[g].first;
    }
    for (const ProductInfo& p : d.flatten()) {
      SCOPED_TRACE(code + " " + p.Code);
      EXPECT_TRUE(codes.insert(p.Code).second) << "part number repeats";
      EXPECT_NE(p.Code.find(suffix.at(code)), std::string::npos);
      EXPECT_TRUE(types.count(p.Type)) << p.Type;
      // Colours are display colours already: the vocabulary leaves them alone.
      EXPECT_EQ(translateColor(p.Color), p.Color);
      std::string model, capacity, color;
      // The model part is lazy and ends before the first number that carries a unit: in "iPhone 16
      // 128GB 黑色" the 16 has none, so the model is "iPhone 16" and the capacity "128GB". The
      // colour takes the rest, blanks included.
      ASSERT_TRUE(RE2::FullMatch(p.Model + " " + p.Capacity + " " + p.Color, title, &model,
                                 &capacity, &color));
      EXPECT_EQ(model, p.Model);
      EXPECT_EQ(capacity, p.Capacity);
      EXPECT_EQ(color, p.Color);
      if (startsWith(p.Type, "watch")) {
        EXPECT_TRUE(RE2::FullMatch(p.PurchasePath, watchPath)) << p.PurchasePath;
      } else {
        EXPECT_EQ(p.PurchasePath, "");
      }
    }
    EXPECT_EQ(codes.size(), 79u) << code;
  }
}

TEST(BuiltinData, TellingProductRows) {
  std::vector<ProductInfo> cn = productDoc("cn").flatten();
  auto has = [&cn](const ProductInfo& want) {
    for (const ProductInfo& p : cn) {
      if (p == want) return true;
    }
    return false;
  };
  EXPECT_TRUE(has({"iPhone 16", "128GB", "黑色", "MYEV3CH/A", "iphone16", ""}));
  EXPECT_TRUE(has({"Apple Watch Series 12", "46mm", "铝金属 · 深空灰色 · GPS + 蜂窝网络",
                   "MJK64CH/B", "watchs12",
                   "/shop/buy-watch/apple-watch/"
                   "46mm-cellular-space-gray-aluminium-black-braided-solo-loop"}));
}

TEST(BuiltinData, FallbackStores) {
  const auto& table = fallbackStores();
  const std::map<std::string, size_t> counts = {{"zh_CN", 45}, {"zh_HK", 5},  {"ja_JP", 9},
                                                {"en_SG", 3},  {"en_US", 62}, {"en_GB", 30},
                                                {"en_AU", 18}};
  // Equal sizes, together with each expected locale being found below, rule out a locale that is
  // not listed here.
  ASSERT_EQ(table.size(), counts.size());
  for (const auto& [locale, n] : counts) {
    ASSERT_TRUE(table.count(locale)) << locale;
    const auto& stores = table.at(locale);
    EXPECT_EQ(stores.size(), n) << locale;
    std::set<std::string> seen;
    for (const Store& s : stores) {
      EXPECT_TRUE(seen.insert(s.StoreNumber).second) << locale << " " << s.StoreNumber;
      // A Chinese city name, "-", the store name.
      auto dash = s.CityStoreName.find('-');
      ASSERT_NE(dash, std::string::npos) << s.CityStoreName;
      // A Chinese name starts with a UTF-8 lead byte such as 0xE6. The cast is needed because
      // plain char may be signed, and 0xE6 would then compare as -26.
      EXPECT_GE(static_cast<unsigned char>(s.CityStoreName[0]), 0x80) << s.CityStoreName;
      // The joined text is empty only if all three fields are.
      EXPECT_EQ(s.Province + s.City + s.District, "");
    }
  }
  EXPECT_EQ(table.at("en_SG"), (std::vector<Store>{{"R669", "新加坡-乌节路", "", "", ""},
                                                   {"R633", "新加坡-滨海湾金沙", "", "", ""},
                                                   {"R736", "新加坡-Jewel", "", "", ""}}));
  EXPECT_EQ(table.at("zh_CN").front().CityStoreName, "北京-三里屯");
}

}  // namespace
}  // namespace tingchao
