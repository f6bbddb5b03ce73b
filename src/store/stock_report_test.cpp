/*
 * Checks the stock report at three levels: building an observation from a product title and a
 * store, one POST of it through sendStockObservation, and the report built on that send, which may
 * try a second time. The helpers below make one complete observation, and the tests blank a field
 * or swap the title to reach the failing paths. Traffic goes to a StatsService that plays back
 * scripted answers in order and records the requests. The report tests with a pause use a
 * ManualClock, so seconds are measured on that clock and not waited for.
 */
#include "store/stock_report.h"

#include <gtest/gtest.h>

#include "base/timefmt.h"
#include "net/http_client.h"
#include "tests/fakes/stats_service.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;
using fakes::ScriptedAnswer;
using fakes::StatsService;

// The fourth value is empty, so the city of an observation built from this store comes out of the
// fallback that the city test below covers.
Store globalHarbour() { return Store{"R683", "上海-环球港", "上海", "", "200062"}; }
// The default title splits into all three parts. Passing a title without a size token, such as
// "iPhone 16 黑色", is how a test gets an observation that cannot be sent.
Product phone(const std::string& title = "iPhone 16 128GB 黑色") {
  return Product{title, "iphone16", "MYEV3CH/A", ""};
}
// The parse result is dereferenced unchecked, so the argument has to be a valid RFC 3339 literal.
TimePoint at(const char* rfc3339) { return *parseRFC3339(rfc3339); }

// The one reference observation: tests compare a request body with its JSON, or copy it and blank
// a single field. The time is given with an offset on purpose, so that the conversion to UTC is
// exercised.
StockObservation complete() {
  return newStockObservation("cn", at("2026-09-10T18:04:05+08:00"), globalHarbour(), phone());
}

// A size token is a number, possibly with a decimal point, directly followed by a unit such as GB,
// TB or mm in exactly those letters. The text before it is the model and the text after it the
// colour, with tabs and line breaks accepted as separators. A title that does not split gives
// three empty parts, never a partial result: "iPhone 16 128GB" has a size but no colour, so its
// model is empty too.
TEST(StockObservation, TitleSplitsIntoModelCapacityAndColour) {
  struct {
    const char* title;
    const char* model;
    const char* capacity;
    const char* color;
  } cases[] = {
      {"iPhone 16 128GB 黑色", "iPhone 16", "128GB", "黑色"},
      {"Apple Watch SE 3 40mm 铝金属 · 午夜色 · GPS", "Apple Watch SE 3", "40mm",
       "铝金属 · 午夜色 · GPS"},
      {"iPhone 18 Pro Max 1TB 星光色", "iPhone 18 Pro Max", "1TB", "星光色"},
      {"Model 1.5TB Blue", "Model", "1.5TB", "Blue"},
      {"iPhone 16\t256GB\r\n白色", "iPhone 16", "256GB", "白色"},
      // The model takes as little as it can: the first size token wins.
      {"A 64GB B 128GB C", "A", "64GB", "B 128GB C"},
      // No size token, no colour after it, or a unit in other letters.
      {"iPhone 16 黑色", "", "", ""},
      {"iPhone 16 128GB", "", "", ""},
      {"iPhone 16 128gb 黑色", "", "", ""},
      {"128GB 黑色", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    TitleParts p = splitProductTitle(c.title);
    EXPECT_EQ(p.Model, c.model) << c.title;
    EXPECT_EQ(p.Capacity, c.capacity) << c.title;
    EXPECT_EQ(p.Color, c.color) << c.title;
  }
}

// The JSON is compared as text, so the order of the keys and the absence of spaces count as well
// as the values. The +08:00 offset is taken off the time: 18:04:05 becomes 10:04:05Z.
TEST(StockObservation, FieldsInWireOrderWithUTCTime) {
  EXPECT_EQ(dumpJson(toJson(complete())),
            R"({"area":"cn","province":"上海","city":"上海","store_number":"R683",)"
            R"("store_name":"上海-环球港","model":"iPhone 16","capacity":"128GB","color":"黑色",)"
            R"("sku":"MYEV3CH/A","detected_at":"2026-09-10T10:04:05Z"})");
}

// The store's fourth value wins when it is set, as 黄浦 does over the 上海 in the name. Otherwise the
// part of the store name before the first hyphen serves: "Chiyoda-ku-Marunouchi" gives "Chiyoda",
// and "Causeway Bay", with no hyphen, is taken whole.
TEST(StockObservation, CityFallsBackToTheStoreNamesCityPart) {
  struct {
    Store store;
    const char* city;
  } cases[] = {
      {Store{"R683", "上海-环球港", "上海", "", ""}, "上海"},
      {Store{"R718", "Chiyoda-ku-Marunouchi", "", "", ""}, "Chiyoda"},
      {Store{"R409", "Causeway Bay", "", "", ""}, "Causeway Bay"},
      {Store{"R359", "上海-南京东路", "", "黄浦", ""}, "黄浦"},
  };
  for (const auto& c : cases) {
    // The time plays no part in choosing the city, so a default one will do.
    auto o = newStockObservation("cn", TimePoint{}, c.store, phone());
    EXPECT_EQ(o.City, c.city) << c.store.CityStoreName;
  }
}

TEST(SendStockObservation, PostsCompactJsonWithItsHeaders) {
  StatsService stats;
  HttpClient client;
  ASSERT_TRUE(sendStockObservation(Context::background(), client, stats.base(), complete()));
  auto events = stats.events();
  // Must stop the test on a mismatch, since events[0] is indexed next.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].method, "POST");
  EXPECT_EQ(events[0].body, dumpJson(toJson(complete())));
  EXPECT_EQ(events[0].header("Content-Type"), "application/json");
  EXPECT_EQ(events[0].header("User-Agent"), "RarizEderuVizidezi");
}

TEST(SendStockObservation, IncompleteObservationSendsNothing) {
  StatsService stats;
  HttpClient client;
  // Pointers to members let one loop blank each of these fields in turn. They are the ones a send
  // insists on here; the city, for instance, is not in the list.
  std::string StockObservation::*fields[] = {&StockObservation::Model, &StockObservation::Capacity,
                                             &StockObservation::Color, &StockObservation::SKU,
                                             &StockObservation::StoreNumber};
  for (auto field : fields) {
    // A fresh copy each round, so exactly one field is empty and the error can come only from that
    // one.
    StockObservation o = complete();
    o.*field = "";
    auto s = sendStockObservation(Context::background(), client, stats.base(), o);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "incomplete inventory observation");
  }
  // The service is shared by all rounds, so this one check at the end covers the five sends.
  EXPECT_TRUE(stats.all().empty());
}

// The status alone separates success from failure: an empty 204 passes and a 302 is an error like
// a 500. The error text carries the number, which is the only trace of the answer the caller gets.
TEST(SendStockObservation, OnlyA2xxStatusIsSuccess) {
  struct {
    ScriptedAnswer answer;
    const char* error;  // nullptr: success
  } cases[] = {
      {ScriptedAnswer{201, "{}"}, nullptr},
      {ScriptedAnswer{204, ""}, nullptr},
      {ScriptedAnswer{200, std::string(100000, 'x')}, nullptr},  // only 4 KiB of it is read
      {ScriptedAnswer{500, "oops"}, "inventory endpoint status 500"},
      {ScriptedAnswer{302, "", "text/plain", "/api/iphone-stock/events"},
       "inventory endpoint status 302"},
  };
  for (auto& c : cases) {
    StatsService stats;
    stats.scriptEvents({c.answer});
    HttpClientOptions options;
    // With redirects followed, the client would act on the 302 itself and its status would not
    // come back as the answer. The scripted location is the events path, so a followed redirect
    // would also show up as a further request.
    options.followRedirects = false;
    HttpClient client(options);
    auto s = sendStockObservation(Context::background(), client, stats.base(), complete());
    if (c.error) {
      ASSERT_FALSE(s) << c.error;
      EXPECT_EQ(s.error().message(), c.error);
    } else {
      EXPECT_TRUE(s) << s.error().message();
    }
    // One request whatever the status: a single send does not retry, that is left to
    // reportStockObservation.
    EXPECT_EQ(stats.all().size(), 1u);
  }
}

TEST(SendStockObservation, TransportFailureIsReturnedAsItIs) {
  std::string closedBase;
  {
    // The service lives only for this block. Its address is copied out first, and the send below
    // then goes to a port whose server is gone.
    StatsService gone;
    closedBase = gone.base();
  }
  HttpClient client;
  auto s = sendStockObservation(Context::background(), client, closedBase, complete());
  ASSERT_FALSE(s);
  // Only the method and URL are looked for, because the rest of the message gives the system's
  // reason, which can differ between machines.
  EXPECT_NE(s.error().message().find("POST " + closedBase + "/api/iphone-stock/events"),
            std::string::npos)
      << s.error().message();
}

// One scripted run of the report. The number of posts is what the report should send and may be
// smaller than the number of answers: a spare answer is there to be left unused.
struct ReportCase {
  std::vector<ScriptedAnswer> answers;
  size_t posts;
  Duration paused;  // clock time spent in the report
};

// A success ends the report at once, with no time spent. A failure is followed by one second and
// one more attempt, and a second failure ends it without another pause: 500, 500 and a waiting 201
// give two posts and 1 s, not three posts and 2 s.
TEST(ReportStockObservation, AtMostTwoAttemptsOneSecondApart) {
  ReportCase cases[] = {
      {{ScriptedAnswer{201, "{}"}}, 1, 0s},
      {{ScriptedAnswer{500, ""}, ScriptedAnswer{201, "{}"}}, 2, 1s},
      {{ScriptedAnswer{500, ""}, ScriptedAnswer{500, ""}, ScriptedAnswer{201, "{}"}}, 2, 1s},
      // A redirect is the answer itself, and a failed one.
      {{ScriptedAnswer{302, "", "text/plain", "/moved"}, ScriptedAnswer{307, "", "", "/moved"}},
       2,
       1s},
  };
  for (auto& c : cases) {
    StatsService stats;
    // The redirect target would answer with success, so a client that followed it would seem to
    // have reported. The check that nothing arrived at this path rules that out.
    stats.server().setFallback("/moved", ScriptedAnswer{201, "{}"});
    stats.scriptEvents(c.answers);
    ManualClock clock;
    // Lets the report's pause pass by moving this clock forward, so the pause can be read from the
    // clock afterwards.
    clock.setAutoAdvance(true);
    TimePoint t0 = clock.now();
    reportStockObservation(Context::background(), StockReportOptions{stats.base(), &clock, ""},
                           complete());
    EXPECT_EQ(stats.events().size(), c.posts);
    EXPECT_TRUE(stats.server().received("/moved").empty());
    EXPECT_EQ(clock.now() - t0, c.paused);
  }
}

// The title has no size token, so model, capacity and colour are empty and each attempt fails
// before the network is used. The failure is still treated like any other: the 1 s on the clock
// shows that the pause before the second attempt was taken.
TEST(ReportStockObservation, IncompleteObservationFailsBothAttemptsWithoutTraffic) {
  StatsService stats;
  ManualClock clock;
  clock.setAutoAdvance(true);
  TimePoint t0 = clock.now();
  ReportPublicStock(Context::background(), StockReportOptions{stats.base(), &clock, ""}, "cn",
                    clock.now(), globalHarbour(), phone("iPhone 16 黑色"));
  EXPECT_TRUE(stats.all().empty());
  EXPECT_EQ(clock.now() - t0, 1s);
}

// The first attempt takes 7.5 s of the 8 s: the deadline passes during the
// pause and there is no second attempt.
TEST(ReportStockObservation, DeadlinePassingDuringThePauseEndsTheReport) {
  StatsService stats;
  ManualClock clock;
  clock.setAutoAdvance(true);
  ScriptedAnswer slow{500, ""};
  // Moves the clock while the request is being answered, which makes the first attempt cost 7.5 s
  // without real waiting.
  slow.beforeAnswer = [&] { clock.advance(7500ms); };
  // The second answer would succeed, so an attempt made too late would be counted as a second
  // event.
  stats.scriptEvents({slow, ScriptedAnswer{201, "{}"}});
  TimePoint t0 = clock.now();
  reportStockObservation(Context::background(), StockReportOptions{stats.base(), &clock, ""},
                         complete());
  EXPECT_EQ(stats.events().size(), 1u);
  // 7.5 s for the attempt plus the 0.5 s left of the deadline: the one-second pause is cut short,
  // otherwise this would read 8.5 s.
  EXPECT_EQ(clock.now() - t0, 8s);
}

// Builds an answer that promises one body length and delivers less: with 201, 100 and 10 the body
// is 100 bytes long but only the first 10 are sent.
ScriptedAnswer partialAnswer(int status, size_t declared, size_t sent, bool stall) {
  ScriptedAnswer a{status, std::string(declared, 'x'), "text/plain"};
  a.partialBytes = sent;
  a.stallAfterPartial = stall;
  return a;
}

// Once a 2xx status is in, the detection has been taken: an answer body that
// is cut short does not make the report go out a second time.
TEST(ReportStockObservation, A2xxWithACutBodyIsSentOnce) {
  // The 500 row is the counterpart of the first: the same cut at 10 of 100 bytes, but two posts,
  // because there the status calls for the second attempt.
  struct {
    const char* name;
    ScriptedAnswer first;
    size_t posts;
  } cases[] = {
      {"201 cut after 10 of 100 bytes", partialAnswer(201, 100, 10, false), 1},
      {"200 cut before any body", partialAnswer(200, 50, 0, false), 1},
      {"500 cut after 10 of 100 bytes", partialAnswer(500, 100, 10, false), 2},
  };
  for (auto& c : cases) {
    StatsService stats;
    stats.scriptEvents({c.first, ScriptedAnswer{201, "{}"}});
    ManualClock clock;
    clock.setAutoAdvance(true);
    reportStockObservation(Context::background(), StockReportOptions{stats.base(), &clock, ""},
                           complete());
    EXPECT_EQ(stats.events().size(), c.posts) << c.name;
  }
}

// The four sends below use up the four scripted answers in order, so adding or moving a send
// shifts what the later ones meet. The 20000-byte body is longer than the part that is read, and
// still counts as success.
TEST(SendStockObservation, StatusDecidesWhateverTheBodyDoes) {
  StatsService stats;
  stats.scriptEvents({partialAnswer(201, 100, 10, false), partialAnswer(502, 100, 10, false),
                      ScriptedAnswer{204, ""}, ScriptedAnswer{200, std::string(20000, 'y')}});
  HttpClient client;
  EXPECT_TRUE(sendStockObservation(Context::background(), client, stats.base(), complete()));
  auto failed = sendStockObservation(Context::background(), client, stats.base(), complete());
  ASSERT_FALSE(failed);
  // The message names the status and not the cut body, although this answer has both troubles.
  EXPECT_EQ(failed.error().message(), "inventory endpoint status 502");
  EXPECT_TRUE(sendStockObservation(Context::background(), client, stats.base(), complete()));
  EXPECT_TRUE(sendStockObservation(Context::background(), client, stats.base(), complete()));
}

TEST(ReportPublicStock, SendsTheObservationOfTheAlert) {
  StatsService stats;
  // The base ends in a slash here, and the path checked below still has a single one. No clock is
  // given either, which the report accepts.
  ReportPublicStock(Context::background(), StockReportOptions{stats.base() + "/", nullptr, ""},
                    "cn", at("2026-09-10T18:04:05+08:00"), globalHarbour(), phone());
  auto events = stats.events();
  // A single event also shows that the first attempt succeeded, since a failed one would have been
  // repeated.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].path, "/api/iphone-stock/events");
  EXPECT_EQ(events[0].body, dumpJson(toJson(complete())));
}

}  // namespace
}  // namespace tingchao
