/*
 * Checks the site's area table and the JSON form of its records: lookup by code, printing, reading
 * and writing. The cases parse small literal documents, then compare fields or the dumped text, so
 * they pin both what the reader tolerates and the exact bytes the writer produces.
 */
#include "site/records.h"

#include <gtest/gtest.h>

namespace tingchao {
namespace {

TEST(Areas, TableAndLookup) {
  ASSERT_EQ(SupportedAreas().size(), 7u);
  std::vector<std::string> codes;
  for (const auto& a : SupportedAreas()) codes.push_back(a.ShortCode);
  // The order is checked as well as the set, so moving a row of the table fails here.
  EXPECT_EQ(codes, (std::vector<std::string>{"cn", "hk", "jp", "sg", "us", "uk", "au"}));
  auto sg = areaFor("sg");
  ASSERT_TRUE(sg);
  EXPECT_EQ(sg->Title, "新加坡");
  EXPECT_EQ(sg->Locale, "en_SG");
  // Lookup is an exact match: upper case, an empty code, an unlisted area and a trailing space
  // each give the same error.
  for (const char* bad : {"CN", "", "tw", "cn "}) {
    auto r = areaFor(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "不支持的地区");
  }
}

TEST(Records, FailuresPrintTheRecordsFields) {
  Store store{"R683", "上海-环球港", "上海", "上海", ""};
  ProductInfo info{"iPhone 16", "128GB",    "黑色",
                   "MYEV3CH/A", "iphone16", "/shop/buy-iphone/iphone-16"};
  // A failed expectation then shows readable fields; the whole text is compared, so key order and
  // the empty District count too.
  EXPECT_EQ(
      ::testing::PrintToString(store),
      R"({"StoreNumber":"R683","CityStoreName":"上海-环球港","Province":"上海","City":"上海","District":""})");
  EXPECT_NE(::testing::PrintToString(info).find("\"Code\":\"MYEV3CH/A\""), std::string::npos);
  EXPECT_NE(::testing::PrintToString(Area{"中国大陆", "zh_CN", "cn"}).find("\"ShortCode\":\"cn\""),
            std::string::npos);
  EXPECT_NE(::testing::PrintToString(Product{"iPhone 16 128GB 黑色", "iphone16", "MYEV3CH/A", ""})
                .find("\"Type\":\"iphone16\""),
            std::string::npos);
}

TEST(Records, KeysReadWithoutCaseWrittenExactly) {
  Store lower, exact;
  // Lower-case keys fill the same fields, and the unknown key "extra" is skipped without failing
  // the read.
  ASSERT_TRUE(fromJson(
      Json::parse(R"({"storenumber":"R683","citystorename":"上海-环球港","extra":1})"), lower));
  ASSERT_TRUE(
      fromJson(Json::parse(R"({"StoreNumber":"R683","CityStoreName":"上海-环球港"})"), exact));
  EXPECT_EQ(lower, exact);
  // Fields missing from the input stay empty and are still written, under their exact names.
  EXPECT_EQ(
      dumpJson(toJson(exact)),
      R"({"StoreNumber":"R683","CityStoreName":"上海-环球港","Province":"","City":"","District":""})");
  Store bad;
  // A number where text is expected fails the read instead of being converted to "320".
  EXPECT_FALSE(fromJson(Json::parse(R"({"StoreNumber":320})"), bad));
}

TEST(Records, DocumentsKeepGroupsAndAnyUpdateTime) {
  ProductData d;
  ASSERT_TRUE(fromJson(Json::parse(R"({"update_time":"","area_code":"cn","products":{
      "iPhone 18 Pro":[{"Model":"iPhone 18 Pro","Code":"A"},{"model":"iPhone 18 Pro Max","code":"B"}],
      "Apple Watch":[{"Model":"Apple Watch SE 3","Code":"C"}]}})"),
                       d));
  EXPECT_EQ(d.UpdateTime, "");
  ASSERT_EQ(d.Products.size(), 2u);
  EXPECT_EQ(d.Products[0].first, "iPhone 18 Pro");
  auto all = d.flatten();
  ASSERT_EQ(all.size(), 3u);
  // Flattening keeps group order and the order within a group, giving A, B, C; index 1 is
  // therefore the second phone.
  EXPECT_EQ(all[1].Code, "B");
  EXPECT_EQ(toJson(d)["products"].size(), 2u);

  StoreData s;
  ASSERT_TRUE(fromJson(
      Json::parse(
          R"({"update_time":"whenever","area_code":"hk","stores":[{"StoreNumber":"R409"}]})"),
      s));
  // The update time is kept as plain text, so even a word that is no date survives.
  EXPECT_EQ(s.UpdateTime, "whenever");
  EXPECT_EQ(s.Stores.at(0).StoreNumber, "R409");
}

}  // namespace
}  // namespace tingchao
