#include "stats/stats_document.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/json.h"

namespace tingchao::stats {
namespace {

constexpr int64_t kNow = 1789870530;  // 2026-09-20T02:15:30Z, 10:15:30 in Beijing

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

TEST(StatsQuery, ReadsFiltersAndTheLastHour) {
  auto sel = parse({{"date", "2026-09-18"},
                    {"area", "hk"},
                    {"model", "iPhone 16"},
                    {"capacity", "128GB"},
                    {"color", "黑色"},
                    {"city", "香港"},
                    {"recent", "1"},
                    {"other", "x"}});
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->day, *parseBeijingDate("2026-09-18"));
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
  const std::map<std::string, std::string> cases[] = {
      {{"date", "2026-9-20"}}, {{"date", "yesterday"}}, {{"date", "2026-02-30"}},
      {{"area", "xx"}},        {{"recent", "yes"}},     {{"model", std::string(201, 'm')}},
      {{"city", "\xFF\xFE"}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse(c)) << c.begin()->first << "=" << c.begin()->second;
  }
}

TEST(StatsDocument, EmptyDayHasEveryMember) {
  auto doc = parseJson(buildStatsDocument(StatsRows{}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(
      dumpJson(*doc),
      R"({"total":0,"city_count":0,"hourly":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
      R"("hourly_products":[[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[]],)"
      R"("products":[],"cities":[],"latest_at":"",)"
      R"("options":{"model":[],"area":[],"color":[],"capacity":[]}})");
}

TEST(StatsDocument, OrdersOptions) {
  StatsRows rows;
  for (const char* cap : {"1TB", "256GB", "46mm", "128GB", "40mm", "special"}) {
    rows.options.push_back({"jp", "iPhone 16", "黑色", cap});
  }
  rows.options.push_back({"cn", "Apple Watch SE 3", "午夜色", "40mm"});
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
