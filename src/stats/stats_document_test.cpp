/*
 * Checks the parsing of request parameters and the JSON built from hand-made rows. The parsing
 * tests go through parse(), which replaces the request by a map and fixes the clock at kNow, so
 * their results don't depend on the day they run. The document tests fill a StatsRows directly and
 * read the text back with parseJson; they cover the empty day, the size limit with its cut lists,
 * and the order of the options.
 */
#include "stats/stats_document.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/json.h"

namespace tingchao::stats {
namespace {

constexpr int64_t kNow = 1789870530;  // 2026-09-20T02:15:30Z, 10:15:30 in Beijing

// A name missing from the map yields an empty string, which is how parseStatsQuery expects an
// absent parameter.
Result<StatsSelection> parse(std::map<std::string, std::string> params) {
  return parseStatsQuery(
      [&](std::string_view name) {
        auto it = params.find(std::string(name));
        return it == params.end() ? std::string() : it->second;
      },
      kNow);
}

TEST(StatsQuery, DefaultsToTodayInBeijingAndTheWholeDay) {
  auto sel = parse({});
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->day, *parseBeijingDate("2026-09-20"));
  EXPECT_FALSE(sel->window);
  EXPECT_EQ(sel->filter.area, "");
}

// The unknown parameter "other" does no harm, because the parser asks only for the names it knows.
TEST(StatsQuery, ReadsFiltersAndTheLastHour) {
  auto sel = parse({{"date", "2026-09-20"},
                    {"area", "hk"},
                    {"model", "iPhone 16"},
                    {"capacity", "128GB"},
                    {"color", "黑色"},
                    {"city", "香港"},
                    {"recent", "1"},
                    {"other", "x"}});
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->day, *parseBeijingDate("2026-09-20"));
  EXPECT_EQ(sel->filter.area, "hk");
  EXPECT_EQ(sel->filter.model, "iPhone 16");
  EXPECT_EQ(sel->filter.capacity, "128GB");
  EXPECT_EQ(sel->filter.color, "黑色");
  EXPECT_EQ(sel->filter.city, "香港");
  ASSERT_TRUE(sel->window);
  EXPECT_EQ(sel->window->first, kNow - 3600);
  EXPECT_EQ(sel->window->second, kNow + 1);
}

TEST(StatsQuery, RefusesMalformedFilters) {
  // Each entry should fail for one reason. "2026-02-30" has the right shape but is no calendar
  // day, "\xFF\xFE" is not valid UTF-8, and the second city hides a zero-width space between its
  // characters.
  const std::map<std::string, std::string> cases[] = {
      {{"date", "2026-9-20"}},
      {{"date", "yesterday"}},
      {{"date", "2026-02-30"}},
      {{"area", "xx"}},
      {{"recent", "yes"}},
      {{"model", std::string(201, 'm')}},
      {{"city", "\xFF\xFE"}},
      {{"city", "上\u200b海"}},
      // The last hour is today's; another day has none.
      {{"recent", "1"}, {"date", "2026-09-19"}},
  };
  // Only the first parameter by name is printed on failure, so the last case shows up as its date.
  for (const auto& c : cases) {
    EXPECT_FALSE(parse(c)) << c.begin()->first << "=" << c.begin()->second;
  }
}

// Compares the whole text, so that a reader of the document can rely on 24 hourly entries and on
// empty lists instead of absent members.
TEST(StatsDocument, EmptyDayHasEveryMember) {
  auto doc = parseJson(buildStatsDocument(StatsRows{}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(
      dumpJson(*doc),
      R"({"total":0,"city_count":0,"product_count":0,"hourly":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
      R"("hourly_products":[[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[]],)"
      R"("products":[],"cities":[],"latest_at":"",)"
      R"("options":{"model":[],"area":[],"color":[],"capacity":[]}})");
}

TEST(StatsQuery, FiltersAreNormalisedAsReportsAre) {
  // The spaces around the city are trimmed, and "e" followed by a combining acute accent becomes
  // the single character U+00E9.
  auto sel = parse({{"city", " 上海 "}, {"color", "e\u0301"}});
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->filter.city, "上海");
  EXPECT_EQ(sel->filter.color, "\u00e9");
}

// The largest document any day can give: every text of the longest size,
// made of characters the JSON writer escapes, far more cities, stores and
// products than are shown.
TEST(StatsDocument, StaysUnderItsBoundWhateverTheDayHolds) {
  // The leading number keeps the texts distinct; the rest is filled with quotes, each of which
  // takes two bytes once escaped in JSON.
  auto text = [](int i) {
    std::string s = std::to_string(i);
    return s + std::string(kMaxFieldBytes - s.size(), '"');
  };
  StatsRows rows;
  constexpr int kCities = 300, kStores = 20, kProducts = 200;
  int64_t total = 0;
  for (int c = 0; c < kCities; ++c) {
    for (int st = 0; st < kStores; ++st) {
      // Each city takes every seventh product, starting at c % 7. That gives 28 or 29 products per
      // city, above kTopCityProducts, while the cities together cover all 200, above kTopProducts.
      for (int p = c % 7; p < kProducts; p += 7) {
        StoreProductCount r;
        r.area = "cn";
        r.city = text(c);
        // The number is unique over all cities, so each of the 300 cities has 20 stores of its
        // own.
        r.storeNumber = "R" + std::to_string(1000 + c * kStores + st);
        r.storeName = text(c * kStores + st);
        r.model = text(p);
        r.color = text(p + 1);
        r.capacity = std::to_string(p) + "GB";
        r.count = 1 + (c + st + p) % 5;
        r.lastAt = kNow - p;
        rows.stores.push_back(r);
        // The same count goes into both kinds of rows, and `p % 24` spreads the products over the
        // hours.
        rows.hours.push_back({kNow - (p % 24) * 3600, r.model, r.color, r.capacity, r.count});
        total += r.count;
      }
    }
  }
  // Gives 2000 different models with equal counts, far above kTopOptions, so the cut is decided by
  // text alone.
  for (int p = 0; p < 2000; ++p) {
    rows.options.push_back({"cn", text(p), text(p + 1), std::to_string(p) + "GB", text(p), 1});
  }
  rows.latestAt = kNow;
  const std::string body = buildStatsDocument(rows, {}, kNow);
  EXPECT_LT(body.size(), kMaxDocumentBytes) << body.size();
  auto doc = parseJson(body);
  ASSERT_TRUE(doc);
  // The lists are cut; the totals count everything.
  EXPECT_EQ((*doc)["total"], total);
  EXPECT_EQ((*doc)["city_count"], kCities);
  EXPECT_EQ((*doc)["cities"].size(), kTopCities);
  EXPECT_EQ((*doc)["cities"][0]["products"].size(), kTopCityProducts);
  EXPECT_EQ((*doc)["cities"][0]["products"][0]["stores"].size(), kTopStoreNames);
  // All 20 stores of a city have each of its products, so the full count stays visible beside the
  // 4 names.
  EXPECT_EQ((*doc)["cities"][0]["products"][0]["store_count"], kStores);
  EXPECT_EQ((*doc)["products"].size(), kTopProducts);
  EXPECT_EQ((*doc)["options"]["model"].size(), kTopOptions);
}

TEST(StatsDocument, OrdersOptions) {
  StatsRows rows;
  // Out of order on purpose: storage must come first with 1TB after 256GB, then the case sizes,
  // then the text without a number.
  for (const char* cap : {"1TB", "256GB", "46mm", "128GB", "40mm", "special"}) {
    rows.options.push_back({"jp", "iPhone 16", "黑色", cap});
  }
  rows.options.push_back({"cn", "Apple Watch SE 3", "午夜色", "40mm"});
  // With this row "128GB" occurs twice, as "40mm" does, yet each is listed once. The expected
  // areas "cn", "jp", "au" are not alphabetical, which shows that the table's order is used.
  rows.options.push_back({"au", "iPhone 16", "白色", "128GB"});
  auto doc = parseJson(buildStatsDocument(rows));
  ASSERT_TRUE(doc);
  EXPECT_EQ(dumpJson((*doc)["options"]),
            R"({"model":["Apple Watch SE 3","iPhone 16"],"area":["cn","jp","au"],)"
            R"("color":["午夜色","白色","黑色"],)"
            R"("capacity":["128GB","256GB","1TB","40mm","46mm","special"]})");
}

}  // namespace
}  // namespace tingchao::stats
