/*
 * Runs whole pickup queries against a scripted local store site, on a clock the tests control, and
 * checks both the results and the requests the site received. A query first visits the area's shop
 * page to warm up the session, then sends the pickup request with the cookie and referer gained
 * there. The first tests go through `PickupService`, random wait included. Most of the session
 * tests call the session directly, so that time moves only when they advance it. Fresh harnesses
 * keep cookies and warm-up state from leaking between cases.
 */
#include "store/pickup_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/diag.h"
#include "base/text.h"
#include "site/apple_urls.h"
#include "tests/fakes/store_site.h"
#include "tests/support/quiet_diag.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;
using fakes::SiteAnswer;
using fakes::SiteRequest;
using fakes::StoreSite;

const std::string kRestricted = "Apple 库存接口暂不可用或受限，打开商品页不能解除该状态";

using support::QuietDiag;

Area area(const std::string& code) { return Area{"", "", code}; }
Store store(const std::string& number, const std::string& district = "") {
  return Store{number, "", "", "", district};
}
std::vector<Product> products(std::initializer_list<const char*> codes) {
  std::vector<Product> out;
  for (const char* c : codes) out.push_back(Product{"", "", c, ""});
  return out;
}

// The site, a clock whose waits pass at once, and the service under test.
// The site is declared first so it outlives the service's connections.
struct Harness {
  // The service is built from the site's endpoints and the clock, so both have to be declared
  // before it.
  explicit Harness(PickupSessionOptions options = {}) : service(site.endpoints(), clock, options) {
    // Without this the first query would block in its random wait, as nothing else moves the
    // clock.
    clock.setAutoAdvance(true);
  }
  Result<PickupAvailability> query(const std::string& areaCode, const Store& s,
                                   const std::vector<Product>& p,
                                   const Context& ctx = Context::background()) {
    return service.QueryRetailPickup(ctx, area(areaCode), s, p);
  }
  // Being the first member, it is destroyed last and covers the shutdown of the others.
  QuietDiag quiet;
  StoreSite site;
  ManualClock clock;
  PickupService service;
};

// Parts come first, then the place, then the area's extra part. The cn rows vary the district
// around six ASCII digits, and every near miss falls back to the store number. The hk row shows
// that a postal code is ignored outside cn, and jp sends even an empty location. In "A B~_.-" the
// blank becomes "+" while the four marks stay as they are.
TEST(PickupQueryString, PiecesInOrder) {
  struct {
    const char* area;
    Store store;
    std::vector<Product> products;
    const char* want;
  } cases[] = {
      {"us", store("R035"), products({"MYEV3LL/A", "MYEW3LL/A"}),
       "pl=true&mts.0=regular&parts.0=MYEV3LL%2FA&mts.1=regular&parts.1=MYEW3LL%2FA&store=R035"},
      {"us", store("R035"), {}, "pl=true&store=R035"},
      {"au", store("R 1/é"), products({"A B~_.-"}),
       "pl=true&mts.0=regular&parts.0=A+B~_.-&store=R+1%2F%C3%A9"},
      {"jp", store("R224"), products({"MYEV3J/A"}),
       "pl=true&mts.0=regular&parts.0=MYEV3J%2FA&location=&cppart=UNLOCKED_JP"},
      {"jp",
       store("R224", "150-0001 渋谷"),
       {},
       "pl=true&location=150-0001+%E6%B8%8B%E8%B0%B7&cppart=UNLOCKED_JP"},
      {"cn", store("R320", "200062"), products({"MYEV3CH/A"}),
       "pl=true&mts.0=regular&parts.0=MYEV3CH%2FA&location=200062"},
      {"cn", store("R320", ""), {}, "pl=true&store=R320"},
      {"cn", store("R320", "20006"), {}, "pl=true&store=R320"},
      {"cn", store("R320", "2000620"), {}, "pl=true&store=R320"},
      {"cn", store("R320", "20006a"), {}, "pl=true&store=R320"},
      {"cn", store("R320", "２０００６２"), {}, "pl=true&store=R320"},  // full-width digits
      {"cn", store("R320", " 200062"), {}, "pl=true&store=R320"},
      {"hk", store("R409", "200062"), {}, "pl=true&store=R409"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pickupQueryString(c.area, c.store, c.products), c.want) << c.area << " " << c.want;
  }
  EXPECT_EQ(pickupLocationQuery("cn", "R320", "200062"), "location=200062");

  Endpoints e;
  e.storeGlobalBase = "https://global.example";
  EXPECT_EQ(*pickupMessagesURL(e, "au", "pl=true"),
            "https://global.example/au/shop/retail/pickup-message?pl=true");
  EXPECT_EQ(*pickupMessagesURL(Endpoints{}, "cn", "q"),
            "https://www.apple.com.cn/shop/retail/pickup-message?q");
  EXPECT_EQ(pickupMessagesURL(e, "AU", "q").error().message(), "unsupported area code: AU");
}

// R224 is asked about, yet R119 is in the result as well, because an answer by location covers
// several stores. No stock was set for MYEW3J/A, and it still gets an entry, as false, for both.
TEST(PickupQuery, AsksTheAreaSiteWithTheStatedHeaders) {
  Harness h;
  h.site.setStock("R224", "MYEV3J/A", "available");
  h.site.setStock("R119", "MYEV3J/A", "unavailable");
  auto r = h.query("jp", store("R224", "150-0001"), products({"MYEV3J/A", "MYEW3J/A"}));
  ASSERT_TRUE(r) << r.error().message();
  // A request by location lists the stores around it.
  EXPECT_EQ(*r, (PickupAvailability{{"R224.MYEV3J/A", true},
                                    {"R224.MYEW3J/A", false},
                                    {"R119.MYEV3J/A", false},
                                    {"R119.MYEW3J/A", false}}));

  auto shop = h.site.requests(fakes::kShopRoute);
  auto pickup = h.site.requests(fakes::kPickupRoute);
  // One query on a cold session costs exactly one shop visit and one pickup request.
  ASSERT_EQ(shop.size(), 1u);
  ASSERT_EQ(pickup.size(), 1u);
  EXPECT_EQ(shop[0].site, "global");
  EXPECT_EQ(shop[0].path, "/jp/shop");
  EXPECT_EQ(shop[0].header("User-Agent"), kPickupUserAgent);
  EXPECT_EQ(shop[0].header("Accept-Language"), "ja-JP,ja;q=0.9,en;q=0.8");
  // The warm-up looks like a plain page visit, so it carries neither a referer nor the
  // XMLHttpRequest mark that the pickup request has.
  EXPECT_EQ(shop[0].header("Referer"), "");
  EXPECT_EQ(shop[0].header("X-Requested-With"), "");

  EXPECT_EQ(pickup[0].path, "/jp/shop/retail/pickup-message");
  // The raw query is compared to show that escapes such as %2F reach the site without being
  // decoded or escaped twice.
  EXPECT_EQ(pickup[0].rawQuery,
            "pl=true&mts.0=regular&parts.0=MYEV3J%2FA&mts.1=regular&parts.1=MYEW3J%2FA"
            "&location=150-0001&cppart=UNLOCKED_JP");
  EXPECT_EQ(pickup[0].header("User-Agent"), kPickupUserAgent);
  EXPECT_EQ(pickup[0].header("Accept"), "application/json");
  EXPECT_EQ(pickup[0].header("Accept-Language"), "ja-JP,ja;q=0.9,en;q=0.8");
  // The referer and the cookie both come from the warm-up, so these two checks also prove that it
  // ran before the pickup request on the same session.
  EXPECT_EQ(pickup[0].header("Referer"), h.site.globalBase() + "/jp/shop");
  EXPECT_EQ(pickup[0].header("X-Requested-With"), "XMLHttpRequest");
  EXPECT_EQ(pickup[0].header("Cookie"), "as_sid=jp-1");

  EXPECT_EQ(getAcceptLanguage("cn"), "zh-CN,zh;q=0.9,en;q=0.8");
  EXPECT_EQ(getAcceptLanguage("hk"), "zh-HK,zh;q=0.9,en;q=0.8");
  EXPECT_EQ(getAcceptLanguage("sg"), "en-SG,en;q=0.9,zh;q=0.8");
  EXPECT_EQ(getAcceptLanguage("us"), "en-US,en;q=0.9");
  EXPECT_EQ(getAcceptLanguage("uk"), "en-GB,en;q=0.9");
  EXPECT_EQ(getAcceptLanguage("au"), "en-AU,en;q=0.9");
}

// Every outcome of one query with its message and status text.
TEST(PickupQuery, OutcomeTable) {
  // Longer than 200 bytes, so the unknown-layout row sees the body cut in its message.
  const std::string longBody =
      R"({"head":{"status":"200"},"body":{"note":")" + std::string(400, 'n') + "\"}}";
  struct Row {
    const char* name;
    // Sets up the site's answers before the query runs.
    std::function<void(StoreSite&)> script;
    std::string area = "cn";
    // Either the exact message, or a prefix when `prefixOnly`.
    std::function<std::string(const StoreSite&)> message;
    // An empty status marks a row that must succeed. In that case `want` is compared and the
    // message is not.
    std::string status;
    // Used where the client adds its own details after the time-out text, which the test does not
    // pin down.
    bool prefixOnly = false;
    PickupAvailability want = {};
    // Short for the rows that wait for a time-out.
    Duration timeout = 300ms;
  };
  // Takes the site as an argument because each row starts its own, so the base address is known
  // only once the row runs.
  auto pickupURL = [](const StoreSite& s) {
    return s.cnBase() + "/shop/retail/pickup-message?pl=true&mts.0=regular&parts.0=P%2FA&store=R1";
  };
  auto fixed = [](std::string m) { return [m](const StoreSite&) { return m; }; };
  auto shopAnswer = [](SiteAnswer a) { return [a](StoreSite& s) { s.setShop("", a); }; };
  auto pickupAnswer = [](SiteAnswer a) { return [a](StoreSite& s) { s.setPickup("R1", a); }; };
  const std::string failed = "查询失败", cooling = "触发风控，冷却中，稍后再尝试",
                    verify = "需官网验证";

  // A 541 is treated differently in the two steps. During the warm-up it is restricted whatever
  // the page says, while on the pickup request a body without the "not found" text asks for
  // verification. The codes 403, 429 and 503 count as restricted in both, and the remaining
  // warm-up codes give a general failure with a differently worded message.
  std::vector<Row> rows = {
      {"unsupported area", [](StoreSite&) {}, "gb", fixed("unsupported area code: gb"), failed},
      {"warm-up 541 whatever the body", shopAnswer(SiteAnswer::html("verify", 541)), "cn",
       fixed("建立 Apple 商店会话 HTTP 541：" + kRestricted), cooling},
      {"warm-up 403", shopAnswer(SiteAnswer::html("", 403)), "cn",
       fixed("建立 Apple 商店会话 HTTP 403：" + kRestricted), cooling},
      {"warm-up 429", shopAnswer(SiteAnswer::html("", 429)), "cn",
       fixed("建立 Apple 商店会话 HTTP 429：" + kRestricted), cooling},
      {"warm-up 503", shopAnswer(SiteAnswer::html("", 503)), "cn",
       fixed("建立 Apple 商店会话 HTTP 503：" + kRestricted), cooling},
      {"warm-up other status", shopAnswer(SiteAnswer::html("", 500)), "cn",
       fixed("建立 Apple 商店会话：HTTP 500"), failed},
      {"warm-up 404", shopAnswer(SiteAnswer::html("page not found", 404)), "cn",
       fixed("建立 Apple 商店会话：HTTP 404"), failed},
      {"pickup 541 page not found", pickupAnswer(SiteAnswer::html("<h1>PAGE NOT FOUND</h1>", 541)),
       "cn", fixed("HTTP 541: " + kRestricted), cooling},
      {"pickup 541 page you’re looking for",
       pickupAnswer(SiteAnswer::html("The Page You\xE2\x80\x99re Looking For Can’t Be Found", 541)),
       "cn", fixed("HTTP 541: " + kRestricted), cooling},
      {"pickup 541 page you're looking for",
       pickupAnswer(SiteAnswer::html("the page you're LOOKING FOR", 541)), "cn",
       fixed("HTTP 541: " + kRestricted), cooling},
      {"pickup 541 otherwise", pickupAnswer(SiteAnswer::html("", 541)), "cn",
       fixed("HTTP 541: Apple Store requires browser verification"), verify},
      {"pickup 403", pickupAnswer(SiteAnswer::json("{}", 403)), "cn",
       fixed("HTTP 403: " + kRestricted), cooling},
      {"pickup 429", pickupAnswer(SiteAnswer::json("{}", 429)), "cn",
       fixed("HTTP 429: " + kRestricted), cooling},
      {"pickup 503", pickupAnswer(SiteAnswer::json("{}", 503)), "cn",
       fixed("HTTP 503: " + kRestricted), cooling},
      {"pickup other status", pickupAnswer(SiteAnswer::json("{}", 500)), "cn",
       fixed("stock endpoint returned HTTP 500"), failed},
      {"pickup not JSON", pickupAnswer(SiteAnswer::html("<html>")), "cn",
       fixed("stock endpoint returned invalid JSON"), failed},
      {"pickup unknown layout", pickupAnswer(SiteAnswer::json(longBody)), "cn",
       fixed("unknown stock response format: " + longBody.substr(0, 200)), failed},
      {"pickup stalls mid-body", pickupAnswer([] {
         // The stock data itself is valid, so the row shows that a body which stops halfway ends
         // in a time-out and not in a partly read result.
         SiteAnswer a = SiteAnswer::json(fakes::pickupLayout1({{"R1", {{"P/A", "available"}}}}));
         a.stallMidBody = true;
         return a;
       }()),
       "cn", [&](const StoreSite& s) { return "GET " + pickupURL(s) + ": Operation timed out"; },
       failed, true},
      {"pickup silent", pickupAnswer(SiteAnswer::silence()), "cn",
       [&](const StoreSite& s) { return "GET " + pickupURL(s) + ": Operation timed out"; }, failed,
       true},
      {"warm-up silent", shopAnswer(SiteAnswer::silence()), "cn",
       [](const StoreSite& s) {
         // A warm-up that gets no answer names the shop address, not the pickup address, behind
         // its own prefix.
         return "建立 Apple 商店会话失败：GET " + s.cnBase() + "/shop: Operation timed out";
       },
       failed, true},
      {"warm-up page cut after 4 MiB", shopAnswer([] {
         // The page is larger than the cut, and the query must still succeed: an overlong warm-up
         // page is no failure. The longer time-out in this row leaves room for moving several
         // megabytes.
         SiteAnswer a = SiteAnswer::html(std::string(6 * 1024 * 1024, 'h'));
         a.contentType = "application/octet-stream";  // sent as is, not compressed
         return a;
       }()),
       "cn", fixed(""), "", false, PickupAvailability{{"R1.P/A", false}}, 10s},
      {"layout 1",
       pickupAnswer(SiteAnswer::json(fakes::pickupLayout1({{"R1", {{"P/A", "available"}}}}))), "cn",
       fixed(""), "", false, PickupAvailability{{"R1.P/A", true}}},
      {"layout 2",
       pickupAnswer(SiteAnswer::json(fakes::pickupLayout2(
           {{"R1", {{"P/A", "unavailable"}}}, {"R2", {{"P/A", "available"}}}}))),
       "cn", fixed(""), "", false, PickupAvailability{{"R1.P/A", false}, {"R2.P/A", true}}},
      {"layout 3", pickupAnswer(SiteAnswer::json(fakes::pickupLayout3({{"P/A", "available"}}))),
       "cn", fixed(""), "", false, PickupAvailability{{"R1.P/A", true}}},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new site and service for each row, so that no warm session or cookie from the row before
    // can hide a warm-up outcome.
    Harness h(PickupSessionOptions{.requestTimeout = row.timeout});
    row.script(h.site);
    auto r = h.query(row.area, store("R1"), products({"P/A"}));
    if (row.status.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, row.want);
      continue;
    }
    ASSERT_FALSE(r);
    // Computed after the query, from the same site that served it, because some messages contain
    // its address.
    std::string want = row.message(h.site);
    if (row.prefixOnly) {
      EXPECT_TRUE(startsWith(r.error().message(), want)) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), want);
    }
    EXPECT_EQ(StockQueryErrorStatus(r.error()), row.status);
    // An unsupported area must fail while the address is being built, before even the warm-up is
    // sent.
    if (row.area == "gb") {
      EXPECT_EQ(h.site.count(), 0u);
    }
  }
}

// No site is started, so the warm-up cannot connect. The failure gets the warm-up prefix and the
// general status, since an unreachable host is not a restriction.
TEST(PickupQuery, WarmUpTransportFailure) {
  QuietDiag quiet;
  ManualClock clock;
  clock.setAutoAdvance(true);
  Endpoints e;
  e.storeCNBase = "http://127.0.0.1:1";  // nothing listens there
  PickupService service(e, clock);
  auto r = service.QueryRetailPickup(Context::background(), area("cn"), store("R1"), {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      startsWith(r.error().message(), "建立 Apple 商店会话失败：GET http://127.0.0.1:1/shop: "))
      << r.error().message();
  EXPECT_EQ(StockQueryErrorStatus(r.error()), "查询失败");
}

TEST(PickupQuery, PickupTransportFailureIsTheClientsError) {
  Harness h;
  // The warm-up succeeds and only the pickup request is redirected to a dead address. The error
  // names the address first asked for, without the warm-up prefix. Had the redirect not been
  // followed, the message would be about an HTTP status instead.
  h.site.handle(fakes::kPickupRoute, [](const SiteRequest&) {
    SiteAnswer a = SiteAnswer::redirect("http://127.0.0.1:1/elsewhere");
    return a;
  });
  auto r = h.query("us", store("R1"), {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(startsWith(r.error().message(), "GET " + h.site.globalBase() +
                                                  "/shop/retail/pickup-message?pl=true&store=R1: "))
      << r.error().message();
}

TEST(PickupQuery, CancelledDuringTheWaitSendsNothing) {
  QuietDiag quiet;
  StoreSite site;
  ManualClock clock;  // the random wait blocks until cancelled
  PickupService service(site.endpoints(), clock);
  auto [ctx, cancel] = Context::withCancel(Context::background());
  // Written by the thread and read only after the join, so it needs no lock.
  std::optional<Result<PickupAvailability>> result;
  // The init-capture gives the thread its own copy of the context.
  std::thread t([&, ctx = ctx] {
    result = service.QueryRetailPickup(ctx, area("cn"), store("R1"), products({"P"}));
  });
  // Cancelling before the thread sleeps would test a different path. Waiting for one sleeper makes
  // sure that the random wait itself is interrupted.
  clock.waitForSleeps(1);
  cancel();
  t.join();
  ASSERT_FALSE(*result);
  EXPECT_TRUE(is(result->error(), errCanceled));
  // Not even the warm-up may have gone out, because the wait comes before the session is used.
  EXPECT_EQ(site.count(), 0u);
}

// The clock moves by the waits asked of it, so the difference between two readings is the wait
// that was drawn. Both bounds are allowed values.
TEST(PickupQuery, RandomWaitIsBetween100And499Milliseconds) {
  Harness h;
  for (int i = 0; i < 20; ++i) {
    TimePoint before = h.clock.now();
    ASSERT_TRUE(h.query("cn", store("R1"), {}));
    Duration waited = h.clock.now() - before;
    EXPECT_GE(waited, 100ms);
    EXPECT_LE(waited, 499ms);
  }
}

TEST(PickupQuery, CancelledDuringASilentRequestReturnsPromptly) {
  // A silent shop page holds the query in its warm-up. A silent pickup route holds it after a
  // finished one, so both transfers are shown to be interruptible.
  for (const char* route : {fakes::kShopRoute, fakes::kPickupRoute}) {
    SCOPED_TRACE(route);
    Harness h;
    // Converting to a string compares the text; two plain character pointers would be compared by
    // address.
    if (std::string(route) == fakes::kShopRoute) {
      h.site.setShop("", SiteAnswer::silence());
    } else {
      h.site.setPickup("", SiteAnswer::silence());
    }
    auto [ctx, cancel] = Context::withCancel(Context::background());
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&, cancel = cancel] {
      // Cancels only once the site has received the request, so the transfer is in flight and the
      // random wait is over.
      ASSERT_TRUE(h.site.waitForRequests(route, 1));
      // Read before `cancel()`, so the measured time includes the whole wake-up.
      cancelledAt = std::chrono::steady_clock::now();
      cancel();
    });
    auto r = h.query("cn", store("R1"), {}, ctx);
    // Read before the join, so waiting for the other thread is not counted.
    auto returnedAt = std::chrono::steady_clock::now();
    // The join must come before the assertions. They read `cancelledAt`, which the thread writes,
    // and a failed one would return while the thread is still joinable, ending the process.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), errCanceled)) << r.error().message();
    // Without the wake-up the transfer would notice only on its next
    // progress tick, about a second later; the bound absorbs a busy machine.
    EXPECT_LT(returnedAt - cancelledAt, 300ms);
  }
}

// Drives the session directly, without the random wait, on a clock that
// moves only when told.
struct SessionHarness {
  QuietDiag quiet;
  StoreSite site;
  ManualClock clock;
  // Members are built in this order: the endpoints need the running site, and the sessions need
  // both the endpoints and the clock.
  Endpoints endpoints = site.endpoints();
  pickupSessions sessions{endpoints, clock};
  std::string url(const std::string& areaCode) {
    return *pickupMessagesURL(endpoints, areaCode, "pl=true&store=R1");
  }
  // Bypasses the service, so an HTTP status such as 403 comes back as a response and not as a
  // classified error.
  Result<HttpResponse> exchange(const std::string& areaCode) {
    return sessions.sessionForArea(areaCode).doExchange(Context::background(), areaCode,
                                                        url(areaCode));
  }
};

// A session warms up again only when its last warm-up is more than 1200 s old. At exactly 1200 s
// the count stays at one, and one millisecond later it becomes two.
TEST(PickupSession, WarmUpAtMostEvery1200Seconds) {
  SessionHarness h;
  ASSERT_TRUE(h.exchange("cn"));
  EXPECT_EQ(h.sessions.sessionForArea("cn").warmedAt(), h.clock.now());
  h.clock.advance(1200s);
  ASSERT_TRUE(h.exchange("cn"));
  EXPECT_EQ(h.site.count(fakes::kShopRoute), 1u);  // exactly 1200 s: not yet due
  h.clock.advance(1ms);
  ASSERT_TRUE(h.exchange("cn"));
  EXPECT_EQ(h.site.count(fakes::kShopRoute), 2u);
  auto pickups = h.site.requests(fakes::kPickupRoute);
  ASSERT_EQ(pickups.size(), 3u);
  // The jar keeps both cookies; the newer value replaced the older one.
  EXPECT_EQ(pickups[0].header("Cookie"), "as_sid=cn-1");
  EXPECT_EQ(pickups[2].header("Cookie"), "as_sid=cn-2");
}

// The clock stands still, so a second shop visit can only come from the first answer. After 403 or
// 541 the next exchange warms up again, giving two visits. After 429 or 503 the session stays
// warm, although the classifier calls those restricted as well.
TEST(PickupSession, RestrictingAnswersForceTheNextWarmUp) {
  struct {
    int status;
    bool warmsAgain;
  } cases[] = {{403, true}, {541, true}, {429, false}, {503, false}, {500, false}, {200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    SessionHarness h;
    // Queues a single answer, so the second exchange gets the site's normal one.
    h.site.queuePickup("R1", {SiteAnswer::json("{}", c.status)});
    auto first = h.exchange("cn");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, c.status);  // handed back for classification
    ASSERT_TRUE(h.exchange("cn"));
    EXPECT_EQ(h.site.count(fakes::kShopRoute), c.warmsAgain ? 2u : 1u);
  }
}

// A failed warm-up must not start the 1200 s period, or later exchanges would run without a proper
// session. The default time point stands for never warmed, no pickup request follows the failure,
// and the next exchange tries again at once. The two shop visits counted at the end include the
// failed one.
TEST(PickupSession, FailedWarmUpLeavesTheSessionCold) {
  SessionHarness h;
  h.site.queueShop("cn", {SiteAnswer::html("", 500)});
  auto failed = h.exchange("cn");
  ASSERT_FALSE(failed);
  EXPECT_EQ(h.sessions.sessionForArea("cn").warmedAt(), TimePoint{});
  EXPECT_EQ(h.site.count(fakes::kPickupRoute), 0u);
  ASSERT_TRUE(h.exchange("cn"));
  EXPECT_EQ(h.site.count(fakes::kShopRoute), 2u);
}

TEST(PickupSession, RefererIsTheWarmUpsFinalAddress) {
  SessionHarness h;
  // The shop page redirects, so the address asked for and the address reached differ. The referer
  // must be the second, with its query string.
  h.site.setShop("", SiteAnswer::redirect("/shop/landing?x=1"));
  h.site.handle("/shop/landing", [](const SiteRequest& r) {
    SiteAnswer a = SiteAnswer::html("landing");
    // "Path=/" is needed: by default the cookie would be limited to /shop and would not be sent to
    // the pickup path under /uk.
    a.headers.emplace_back("Set-Cookie", "landed=" + r.area + "; Path=/");
    return a;
  });
  ASSERT_TRUE(h.exchange("uk"));
  auto pickup = h.site.requests(fakes::kPickupRoute);
  ASSERT_EQ(pickup.size(), 1u);
  EXPECT_EQ(pickup[0].header("Referer"), h.site.globalBase() + "/shop/landing?x=1");
  // The landing path has no area prefix, so the site counts it as "us" even though the exchange is
  // for uk.
  EXPECT_EQ(pickup[0].header("Cookie"), "landed=us");
  EXPECT_EQ(h.sessions.sessionForArea("uk").referer(), h.site.globalBase() + "/shop/landing?x=1");
}

// Warm-up times are tracked per area. cn warms at 0 s and hk at 600 s. At 1201 s cn is past the
// limit while hk is only 601 s old, so three shop visits serve four pickups and the third visit
// belongs to cn.
TEST(PickupSession, AreasKeepSeparateCookiesReferersAndWarmUps) {
  SessionHarness h;
  ASSERT_TRUE(h.exchange("cn"));
  h.clock.advance(600s);
  ASSERT_TRUE(h.exchange("hk"));
  h.clock.advance(601s);
  ASSERT_TRUE(h.exchange("cn"));  // cn is due again, hk is not
  ASSERT_TRUE(h.exchange("hk"));

  auto shops = h.site.requests(fakes::kShopRoute);
  ASSERT_EQ(shops.size(), 3u);
  EXPECT_EQ(shops[2].area, "cn");
  auto pickups = h.site.requests(fakes::kPickupRoute);
  ASSERT_EQ(pickups.size(), 4u);
  EXPECT_EQ(pickups[0].header("Cookie"), "as_sid=cn-1");
  EXPECT_EQ(pickups[0].header("Referer"), h.site.cnBase() + "/shop");
  EXPECT_EQ(pickups[1].header("Cookie"), "as_sid=hk-1");
  EXPECT_EQ(pickups[1].header("Referer"), h.site.globalBase() + "/hk/shop");
  EXPECT_EQ(pickups[2].header("Cookie"), "as_sid=cn-2");
  // cn's second warm-up leaves the cookie of hk untouched.
  EXPECT_EQ(pickups[3].header("Cookie"), "as_sid=hk-1");
}

TEST(PickupSession, OneAreaAtATimeAreasInParallel) {
  QuietDiag quiet;
  StoreSite site;
  // `inFlight` counts the pickup requests being served now, and `most` keeps the highest count
  // seen in a run.
  std::atomic<int> inFlight{0}, most{0};
  site.handle(fakes::kPickupRoute, [&](const SiteRequest&) {
    int now = ++inFlight;
    int seen = most.load();
    // Raises `most` to `now` unless another thread has already set it as high. A failed exchange
    // reloads `seen`, so the loop ends when either condition is met.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Holds the request open long enough for another to overlap it. Without the pause, two areas
    // could pass one after the other and the peak of 2 might not be reached.
    std::this_thread::sleep_for(50ms);
    --inFlight;
    return SiteAnswer::json(fakes::pickupLayout1({}));
  });
  ManualClock clock;
  clock.setAutoAdvance(true);
  PickupService service(site.endpoints(), clock);
  auto run = [&](std::vector<std::string> areas) {
    // Safe to reset between runs, because the threads of the run before have all been joined.
    most = 0;
    std::vector<std::thread> threads;
    for (const auto& a : areas) {
      threads.emplace_back([&, a] {
        (void)service.QueryRetailPickup(Context::background(), area(a), store("R1"), {});
      });
    }
    for (auto& t : threads) t.join();
    return most.load();
  };
  // Three callers of one area queue for its session, so the peak is 1. Two different areas have a
  // session each and overlap.
  EXPECT_EQ(run({"cn", "cn", "cn"}), 1);
  EXPECT_EQ(run({"cn", "us"}), 2);
}

// One warm-up and ten pickup requests make eleven transfers over a single connection. The ten
// random waits add up to less than 5 s on the clock, far below 1200 s, so no second warm-up falls
// due.
TEST(PickupSession, TenExchangesShareOneConnection) {
  Harness h;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(h.query("sg", store("R633"), products({"P"})));
  EXPECT_EQ(h.site.count(fakes::kShopRoute), 1u);
  EXPECT_EQ(h.service.sessionForArea("sg").connectionsOpened(), 1);
}

}  // namespace
}  // namespace tingchao
