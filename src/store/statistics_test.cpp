/*
 * Checks the statistics query text and how fetchStockStatistics turns each kind of answer into a
 * JSON object or a fixed error text. The fetch tests start a local StatsService, script its answer
 * and pass its base address to the function under test. Most of the cases sit at borders: the 2
 * MiB read limit, text after the first JSON value, and bodies that stall or break off.
 */
#include "store/statistics.h"

#include <gtest/gtest.h>

#include "tests/fakes/stats_service.h"

namespace tingchao {
namespace {

using fakes::ScriptedAnswer;
using fakes::StatsService;

// Empty values are dropped, and so are unknown names. The last case shows that names are
// case-sensitive, since "Area" is ignored while "area" is kept, and that & and = inside a value
// are escaped.
TEST(StatisticsQuery, KnownFiltersWithValuesInNameOrder) {
  struct {
    std::map<std::string, std::string> filters;
    const char* query;
  } cases[] = {
      {{}, ""},
      {{{"date", ""}, {"area", ""}, {"recent", ""}}, ""},
      {{{"date", "2026-09-20"}, {"city", "上海"}}, "city=%E4%B8%8A%E6%B5%B7&date=2026-09-20"},
      {{{"recent", "1"},
        {"model", "iPhone 18 Pro"},
        {"date", "2026-09-20"},
        {"color", "深蓝色"},
        {"city", "x"},
        {"capacity", "256GB"},
        {"area", "cn"}},
       "area=cn&capacity=256GB&city=x&color=%E6%B7%B1%E8%93%9D%E8%89%B2&date=2026-09-20&"
       "model=iPhone+18+Pro&recent=1"},
      {{{"store", "R683"}, {"Area", "cn"}, {"area", "a&b=c"}}, "area=a%26b%3Dc"},
  };
  for (const auto& c : cases) EXPECT_EQ(statisticsQuery(c.filters), c.query);
}

// The question mark stays even when no filter has a value.
TEST(StockStatistics, EmptyFiltersAskWithABareQuestionMark) {
  StatsService stats;
  auto doc = fetchStockStatistics(Context::background(), stats.base(), {});
  ASSERT_TRUE(doc) << doc.error().message();
  auto queries = stats.statsQueries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].target, "/iphone-stock/api/stats?");
  EXPECT_EQ(queries[0].method, "GET");
  // The document comes back as it was sent, members in their order.
  EXPECT_EQ(dumpJson(*doc), dumpJson(Json::parse(fakes::sampleStatisticsDocument())));
}

TEST(StockStatistics, AnswersAndTheirOutcomes) {
  // The text around the padding is 20 bytes, so this object is 20 bytes over 2 MiB and gets cut
  // inside its string. It must fail as unreadable data, not as a lost connection.
  const std::string big = R"({"total":1,"pad":")" + std::string(2 * 1024 * 1024, 'x') + R"("})";
  // The wrapping takes 10 bytes and the padding is 12 short of 2 MiB, so the object ends 2 bytes
  // below the limit.
  const std::string justFits = R"({"pad":")" + std::string(2 * 1024 * 1024 - 12, 'x') + R"("})";
  struct {
    const char* name;
    ScriptedAnswer answer;
    const char* error;  // nullptr: an object comes back
  } cases[] = {
      {"object", ScriptedAnswer{200, R"({"total":3})"}, nullptr},
      {"trailing text ignored", ScriptedAnswer{200, R"( {"total":3} {"x": tail)"}, nullptr},
      {"object within 2 MiB, more after it",
       ScriptedAnswer{200, justFits + std::string(500000, ' ')}, nullptr},
      {"array", ScriptedAnswer{200, "[1,2]"}, "统计数据格式无效"},
      {"malformed", ScriptedAnswer{200, R"({"total":)"}, "统计数据格式无效"},
      {"empty", ScriptedAnswer{200, ""}, "统计数据格式无效"},
      {"object beyond 2 MiB", ScriptedAnswer{200, big}, "统计数据格式无效"},
      {"server error", ScriptedAnswer{503, "busy"}, "统计服务返回 HTTP 503"},
      {"not found", ScriptedAnswer{404, "{}"}, "统计服务返回 HTTP 404"},
      {"redirect followed", ScriptedAnswer{302, "", "text/plain", "/elsewhere"}, nullptr},
  };
  for (auto& c : cases) {
    // A new service for each case keeps one case's scripted answer from reaching the next. Only
    // the redirect case uses the fallback.
    StatsService stats;
    stats.server().setFallback("/elsewhere", ScriptedAnswer{200, R"({"total":7})"});
    stats.scriptStats({c.answer});
    auto doc = fetchStockStatistics(Context::background(), stats.base(), {{"area", "cn"}});
    if (c.error) {
      ASSERT_FALSE(doc) << c.name;
      EXPECT_EQ(doc.error().message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(doc) << c.name << ": " << doc.error().message();
      EXPECT_TRUE(doc->is_object()) << c.name;
    }
  }
}

// An answer that sends only the first `sent` bytes of its body, then either stalls or breaks off.
ScriptedAnswer partialAnswer(std::string body, size_t sent, bool stall) {
  ScriptedAnswer a{200, std::move(body)};
  a.partialBytes = sent;
  a.stallAfterPartial = stall;
  return a;
}

// The first JSON value is the answer: once it is whole, reading stops, so a
// body that then stalls or breaks off does not lose it.
TEST(StockStatistics, FirstValueWholeIsTheAnswerWhateverFollows) {
  // The string holds an escaped quote, both brackets and an escaped backslash. Counting brackets
  // without tracking strings would end the value at the brace inside it.
  const std::string value = R"({"total":1,"s":"a\"}{\\"})";
  // A second value is begun but never finished, so reading on would not find a whole document.
  const std::string doc = value + R"( {"x)";
  // Padding to 1000 bytes makes the full body longer than the part that is sent.
  std::string padded = doc + std::string(1000 - doc.size(), ' ');
  struct {
    const char* name;
    ScriptedAnswer answer;
    const char* error;
  } cases[] = {
      {"stall after the value", partialAnswer(padded, doc.size(), true), nullptr},
      {"cut after the value", partialAnswer(padded, doc.size(), false), nullptr},
      {"cut inside the value", partialAnswer(padded, 9, false), "统计暂时无法连接，请稍后刷新"},
  };
  for (auto& c : cases) {
    StatsService stats;
    stats.scriptStats({c.answer});
    auto got = fetchStockStatistics(Context::background(), stats.base(), {});
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(dumpJson(*got), value) << c.name;
  }
}

TEST(StockStatistics, NoAnswerHidesTheCause) {
  std::string closedBase;
  {
    // The service is destroyed at the end of this block, which leaves an address where it no
    // longer answers.
    StatsService gone;
    closedBase = gone.base();
  }
  auto doc = fetchStockStatistics(Context::background(), closedBase, {});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "统计暂时无法连接，请稍后刷新");
}

}  // namespace
}  // namespace tingchao
