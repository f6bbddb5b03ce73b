// The store simulator against the application's own client and parsers: the
// pickup query through a real session for every area, the catalog pages
// through the scrapers, the control interface, and the seeded life.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/text.h"
#include "catalog/builtin_data.h"
#include "catalog/phone_products.h"
#include "catalog/refresh.h"
#include "catalog/store_directory.h"
#include "catalog/watch_products.h"
#include "net/http_client.h"
#include "simulator.h"
#include "store/pickup_parse.h"
#include "store/pickup_query.h"

namespace tingchao::sim {
namespace {

using namespace std::chrono_literals;

// A quiet store: nothing in stock, no throttles, failures or slow answers,
// unless a test says so.
SimulatorOptions quiet(Clock& clock) {
  // The options keep only a pointer to the clock, so the caller's clock must outlive every
  // simulator built from them. Tests that want some life set single fields back, as the drought
  // test does with maxDrought.
  SimulatorOptions o;
  o.clock = &clock;
  o.life.stockChance = 0;
  o.life.throttleChance = 0;
  o.life.slowChance = 0;
  o.life.failChance = 0;
  o.maxDrought = 0s;
  o.pageFillerBytes = 4096;
  return o;
}

// POST to the control interface; the status and the parsed answer.
std::pair<int, Json> command(const Simulator& sim, const std::string& path,
                             const std::string& body = "{}") {
  // A body of exactly "GET" selects a GET request and is not sent; any other body is posted as
  // JSON. No answer at all gives status 0, and a body that does not parse gives a null Json, so a
  // check for a key in it fails instead of throwing.
  httplib::Client client(sim.controlBase());
  auto res = body == "GET" ? client.Get(path.c_str())
                           : client.Post(path.c_str(), body, "application/json");
  if (!res) return {0, Json()};
  auto doc = parseJson(res->body);
  return {res->status, doc ? *doc : Json()};
}

// The store addresses of the application, pointed at the simulator.
Endpoints endpointsOf(const Simulator& sim) {
  // Only the two store addresses are replaced; the other fields keep their defaults. The simulator
  // must already be running, since its addresses are read here.
  Endpoints endpoints;
  endpoints.storeCNBase = sim.cnBase();
  endpoints.storeGlobalBase = sim.globalBase();
  return endpoints;
}

// The first field joins model, capacity and colour with single spaces; an empty capacity therefore
// leaves two spaces in a row.
Product productOf(const ProductInfo& p) {
  return Product{p.Model + " " + p.Capacity + " " + p.Color, p.Type, p.Code, p.PurchasePath};
}

// The clock belongs to the fixture, so it outlives the Simulator each test creates in its body and
// which points to it. Tests move time on with clock.advance instead of waiting for timed effects
// to end.
class SimulatorTest : public ::testing::Test {
 protected:
  SimulatorTest() { clock.setAutoAdvance(true); }
  ManualClock clock;
};

TEST_F(SimulatorTest, PickupAnswersReadWithTheApplicationsQueryInEveryArea) {
  Simulator sim(quiet(clock));
  ASSERT_TRUE(sim.ok());
  const Endpoints endpoints = endpointsOf(sim);
  PickupService service(endpoints, clock);

  // Collects the distinct layouts met across the areas; the check for three at the end makes sure
  // that no layout drops out of the test unnoticed.
  std::set<PickupLayout> layouts;
  for (const AreaWorld& w : sim.world()) {
    SCOPED_TRACE(w.area.ShortCode);
    layouts.insert(w.layout);
    // A store with a postal code (asked by location in cn and jp) and four
    // parts, so that every place of the display in the eligibility layout
    // is read.
    const Store& store = w.stores.front();
    std::vector<Product> products;
    // Takes variant i of series i: the first of series 0, the second of series 1, up to the fourth
    // of series 3. A series with too few variants makes at() throw.
    for (size_t i = 0; i < 4; ++i) products.push_back(productOf(w.series[i % 6].second.at(i)));
    const std::string inStock = products[1].Code;
    ASSERT_EQ(
        command(sim, "/stock", dumpJson(Json{{"store", store.StoreNumber}, {"part", inStock}}))
            .first,
        200);

    // Exactly one of the four parts was put in stock, so a parser that mixes up the places of the
    // display shows up as a true value under the wrong key.
    auto got = service.QueryRetailPickup(Context::background(), w.area, store, products);
    ASSERT_TRUE(got.ok()) << got.error().message();
    for (const Product& p : products) {
      // Results are keyed by store number, a dot and the part code, in the form R801.MFG13CH/A.
      // The key is looked up with count first because at() would throw on a missing one.
      const std::string key = store.StoreNumber + "." + p.Code;
      ASSERT_TRUE(got.value().count(key)) << key;
      EXPECT_EQ(got.value().at(key), p.Code == inStock) << key;
    }
    // Requests by postal code list the stores around it as well.
    if (w.area.ShortCode == "cn") {
      // Four parts were asked for, so more than four entries means that other stores were listed
      // too.
      EXPECT_GT(got.value().size(), products.size());
    }
  }
  EXPECT_EQ(layouts.size(), 3u);
}

TEST_F(SimulatorTest, UnknownPartsAreIneligibleAndUnknownStoresListNothing) {
  Simulator sim(quiet(clock));
  const Endpoints endpoints = endpointsOf(sim);
  PickupService service(endpoints, clock);
  const AreaWorld& us = *sim.areaWorld("us");

  auto got = service.QueryRetailPickup(Context::background(), us.area, us.stores[0],
                                       {Product{"x", "iphone16", "NOPE1LL/A", ""}});
  ASSERT_TRUE(got.ok()) << got.error().message();
  // An unknown part has to appear in the result with the value false; at() would throw if the
  // entry were left out.
  EXPECT_EQ(got.value().at(us.stores[0].StoreNumber + ".NOPE1LL/A"), false);

  // No area has this store number, and the last three fields are empty, so nothing else about the
  // store can lead to a match.
  Store unknown{"R999", "Nowhere-Nothing", "", "", ""};
  for (const char* code : {"us", "hk", "cn"}) {
    const AreaWorld& w = *sim.areaWorld(code);
    got = service.QueryRetailPickup(Context::background(), w.area, unknown,
                                    {productOf(w.series[0].second[0])});
    // An unknown store is a successful query with an empty result, not an error.
    ASSERT_TRUE(got.ok()) << code << ": " << got.error().message();
    EXPECT_TRUE(got.value().empty()) << code;
  }
}

TEST_F(SimulatorTest, MalformedPickupQueriesAnswer400) {
  Simulator sim(quiet(clock));
  httplib::Client client(sim.globalBase());
  // The first row is a complete query, with %2F standing for the slash in MQ7T3LL/A. The rows
  // expecting 400 each break one rule: pl is missing, numbering starts at 1, mts.0 is missing, the
  // part is empty, there is no store, store and location come together, an escape is invalid, or
  // the store is empty.
  const struct {
    const char* query;
    int status;
  } cases[] = {
      {"pl=true&mts.0=regular&parts.0=MQ7T3LL%2FA&store=R002", 200},
      {"pl=true&store=R002", 200},  // no parts at all
      {"mts.0=regular&parts.0=MQ7T3LL%2FA&store=R002", 400},
      {"pl=true&mts.1=regular&parts.1=MQ7T3LL%2FA&store=R002", 400},
      {"pl=true&parts.0=MQ7T3LL%2FA&store=R002", 400},
      {"pl=true&mts.0=regular&parts.0=&store=R002", 400},
      {"pl=true&mts.0=regular&parts.0=MQ7T3LL%2FA", 400},
      {"pl=true&mts.0=regular&parts.0=MQ7T3LL%2FA&store=R002&location=10001", 400},
      {"pl=true&mts.0=regular&parts.0=MQ7T3LL%2G&store=R002", 400},
      {"pl=true&mts.0=regular&parts.0=MQ7T3LL%2FA&store=", 400},
  };
  for (const auto& c : cases) {
    auto res = client.Get((std::string(fakes::kPickupRoute) + "?" + c.query).c_str());
    ASSERT_TRUE(res) << c.query;
    EXPECT_EQ(res->status, c.status) << c.query;
    // A 200 must also satisfy the application's own parser, even for the query that names no
    // parts.
    if (res->status == 200) {
      EXPECT_TRUE(parseStockResponse(res->body, "").ok()) << c.query;
    }
  }
}

TEST_F(SimulatorTest, WarmUpSetsCookiesAndTheBagAndProductPagesAnswer) {
  Simulator sim(quiet(clock));
  httplib::Client client(sim.globalBase());
  auto res = client.Get("/jp/shop");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // This reads the first Set-Cookie header only, so the dssid2 cookie has to come before any
  // other.
  EXPECT_TRUE(startsWith(res->get_header_value("Set-Cookie"), "dssid2="));
  res = client.Get("/uk/shop/bag");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const AreaWorld& uk = *sim.areaWorld("uk");
  // Part codes contain a slash, as in MQ7T3LL/A, and it goes into the path unescaped, so the
  // product route has to accept a code that spans two path segments.
  res = client.Get(("/uk/shop/product/" + uk.series[0].second[0].Code).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find(uk.series[0].second[0].Model), std::string::npos);
  // PurchasePath carries no area prefix, so the area has to be put in front of it.
  res = client.Get(("/uk" + uk.series[3].second[0].PurchasePath).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = client.Get("/uk/shop/product/NOPE");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  res = client.Get("/uk/shop/nothing-here");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST_F(SimulatorTest, CatalogPagesReadWithTheScrapersAndCarryTheChanges) {
  Simulator sim(quiet(clock));
  httplib::Client cn(sim.cnBase());
  httplib::Client global(sim.globalBase());
  // One page lists the stores of every area; the loop below parses the same body again with each
  // area's locale.
  auto list = cn.Get("/retail/storelist/");
  ASSERT_TRUE(list && list->status == 200);

  for (const AreaWorld& w : sim.world()) {
    SCOPED_TRACE(w.area.ShortCode);
    auto stores = parseStoreDirectory(list->body, w.area.Locale);
    ASSERT_TRUE(stores.ok()) << stores.error().message();
    // The page groups stores by state: the same stores, in another order.
    std::map<std::string, std::string> want, got;
    // Keying by store number removes the difference in order, and the bar separates the name from
    // the district so that both are compared.
    for (const Store& s : w.stores) want[s.StoreNumber] = s.CityStoreName + "|" + s.District;
    for (const Store& s : stores.value()) got[s.StoreNumber] = s.CityStoreName + "|" + s.District;
    if (w.area.ShortCode != "hk") {
      EXPECT_EQ(got, want);
    } else {
      // The page names Hong Kong stores by district and name.
      EXPECT_EQ(got.size(), want.size());
    }
    // The bar after the word ties it to the end of the store name, since the value is name, bar,
    // district. If the store is missing, operator[] yields an empty text, and the check fails
    // without throwing.
    EXPECT_TRUE(got[w.renamedStore].find("旗舰店|") != std::string::npos ||
                got[w.renamedStore].find(" Flagship|") != std::string::npos)
        << got[w.renamedStore];
    EXPECT_TRUE(got.count(w.newStore));

    // Every built-in variant comes back unchanged from its buy page, and the
    // new colour comes on top.
    ProductData builtin;
    ASSERT_TRUE(fromJson(*parseJson(*GetProductData(w.area.ShortCode)), builtin).ok());
    // The pages of cn and us sit at the root, those of other areas under their code:
    // /shop/buy-iphone/iphone-16 becomes /jp/shop/buy-iphone/iphone-16 for jp.
    const std::string prefix =
        w.area.ShortCode == "cn" || w.area.ShortCode == "us" ? "" : "/" + w.area.ShortCode;
    auto& client = w.area.ShortCode == "cn" ? cn : global;
    std::vector<ProductInfo> scraped;
    // The routes, w.series and builtin.Products are walked with one index, so all three must keep
    // the same order. The first three pages go to parseMetricsProducts and the rest to
    // parseWatchProducts, which also needs the group name; adding or moving a route means
    // revisiting this limit.
    for (size_t i = 0; i < buyPageRoutes().size(); ++i) {
      auto res = client.Get((prefix + buyPageRoutes()[i]).c_str());
      ASSERT_TRUE(res && res->status == 200) << buyPageRoutes()[i];
      const std::string& group = w.series[i].first;
      const std::string type = builtin.Products[i].second.front().Type;
      auto got = i < 3 ? parseMetricsProducts(res->body, type)
                       : parseWatchProducts(res->body, group, type);
      ASSERT_TRUE(got.ok()) << group << ": " << got.error().message();
      scraped.insert(scraped.end(), got.value().begin(), got.value().end());
    }
    // Starts from the built-in variants and adds the new parts as they were scraped. For a new
    // part only its presence and colour are really tested; for the rest the final comparison is
    // complete, and it also catches extra or repeated variants.
    std::vector<ProductInfo> expected = builtin.flatten();
    for (const std::string& code : w.newParts) {
      auto it = std::find_if(scraped.begin(), scraped.end(),
                             [&](const ProductInfo& p) { return p.Code == code; });
      ASSERT_NE(it, scraped.end()) << code;
      EXPECT_EQ(it->Color, "森林绿色");
      expected.push_back(*it);
    }
    // The order of variants across pages is not part of the contract, so both lists are sorted by
    // code before they are compared.
    auto byCode = [](const ProductInfo& a, const ProductInfo& b) { return a.Code < b.Code; };
    std::sort(expected.begin(), expected.end(), byCode);
    std::sort(scraped.begin(), scraped.end(), byCode);
    EXPECT_EQ(scraped, expected);
  }
}

TEST_F(SimulatorTest, ControlInterfaceThrottlesFreesAndSlows) {
  Simulator sim(quiet(clock));
  const Endpoints endpoints = endpointsOf(sim);
  PickupService service(endpoints, clock);
  const AreaWorld& uk = *sim.areaWorld("uk");
  const Store& store = uk.stores[3];
  const std::vector<Product> products = {productOf(uk.series[2].second[0])};
  // Every query goes through the same service, so the outcomes below also show that it can answer
  // again after a failure.
  auto ask = [&] {
    return service.QueryRetailPickup(Context::background(), uk.area, store, products);
  };
  const std::string storeJson = "\"store\": \"" + store.StoreNumber + "\"";

  // No status, a verification demand and 503 all read as throttling of some kind, while 500 is an
  // ordinary failed query. Nothing is freed between the rows, so each command must replace the
  // store's previous throttle.
  const struct {
    std::string body;
    std::string status;
  } throttles[] = {
      {"{" + storeJson + "}", "触发风控，冷却中，稍后再尝试"},
      {"{" + storeJson + ", \"verification\": true}", "需官网验证"},
      {"{" + storeJson + ", \"status\": 503}", "触发风控，冷却中，稍后再尝试"},
      {"{" + storeJson + ", \"status\": 500}", "查询失败"},
  };
  for (const auto& t : throttles) {
    ASSERT_EQ(command(sim, "/throttle", t.body).first, 200) << t.body;
    auto got = ask();
    ASSERT_FALSE(got.ok()) << t.body;
    EXPECT_EQ(StockQueryErrorStatus(got.error()), t.status) << got.error().message();
  }

  // A throttle for a while ends on its own.
  ASSERT_EQ(command(sim, "/throttle", "{" + storeJson + ", \"seconds\": 30}").first, 200);
  // Also shows that the timed throttle replaced the open-ended one left by the last row: at 31
  // seconds, one past its 30, nothing may remain.
  EXPECT_FALSE(ask().ok());
  clock.advance(31s);
  EXPECT_TRUE(ask().ok());

  ASSERT_EQ(command(sim, "/throttle", "{" + storeJson + "}").first, 200);
  ASSERT_EQ(command(sim, "/free", "{" + storeJson + "}").first, 200);
  EXPECT_TRUE(ask().ok());

  // The next answer is held back; the one after it is not.
  ASSERT_EQ(command(sim, "/slow", R"({"ms": 300, "count": 1})").first, 200);
  // The delay is measured with the real steady clock, because the answer is held back in real time
  // and the manual clock would not show it.
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(ask().ok());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  // Taken out of stock stays out until reset; in stock for a while ends.
  const std::string stock = "{" + storeJson + ", \"part\": \"" + products[0].Code + "\"";
  const std::string key = store.StoreNumber + "." + products[0].Code;
  // The stock text is an object left open on purpose; each command appends its own fields and the
  // closing brace.
  ASSERT_EQ(command(sim, "/stock", stock + ", \"seconds\": 10}").first, 200);
  EXPECT_TRUE(ask().value().at(key));
  // Eleven seconds is just past the ten the part was in stock for.
  clock.advance(11s);
  EXPECT_FALSE(ask().value().at(key));
  ASSERT_EQ(command(sim, "/stock", stock + ", \"available\": false}").first, 200);
  EXPECT_FALSE(ask().value().at(key));
}

TEST_F(SimulatorTest, ControlInterfaceMakesAStoresAnswersTimeOutOrArriveMalformed) {
  Simulator sim(quiet(clock));
  const Endpoints endpoints = endpointsOf(sim);
  PickupSessionOptions sessionOptions;
  // A real 50 ms limit, well below the 400 ms hold set further down, so the time-out comes quickly
  // and without doubt.
  sessionOptions.requestTimeout = 50ms;
  PickupService service(endpoints, clock, sessionOptions);
  const AreaWorld& au = *sim.areaWorld("au");
  const Store& store = au.stores[1];
  const Store& other = au.stores[2];
  const std::vector<Product> products = {productOf(au.series[0].second[0])};
  // The store is a parameter so that the faulty store and an untouched neighbour can be asked
  // through the same service.
  auto ask = [&](const Store& s) {
    return service.QueryRetailPickup(Context::background(), au.area, s, products);
  };
  const std::string storeJson = "\"store\": \"" + store.StoreNumber + "\"";

  // Held longer than the client waits: a time-out, at that store only.
  ASSERT_EQ(command(sim, "/fault", "{" + storeJson + R"(, "kind": "timeout", "ms": 400})").first,
            200);
  auto timedOut = ask(store);
  ASSERT_FALSE(timedOut.ok());
  EXPECT_TRUE(is(timedOut.error(), errTimeout)) << timedOut.error().message();
  EXPECT_TRUE(ask(other).ok());

  // Cut off half-way: a 200 whose body does not read.
  ASSERT_EQ(command(sim, "/fault", "{" + storeJson + R"(, "kind": "malformed"})").first, 200);
  auto malformed = ask(store);
  ASSERT_FALSE(malformed.ok());
  // A broken body has to give the general failure status and must not be taken for a time-out,
  // which the next check makes sure of.
  EXPECT_EQ(StockQueryErrorStatus(malformed.error()), "查询失败") << malformed.error().message();
  EXPECT_FALSE(is(malformed.error(), errTimeout));

  // A throttle comes first; /free ends both.
  ASSERT_EQ(command(sim, "/throttle", "{" + storeJson + R"(, "status": 429})").first, 200);
  auto throttled = ask(store);
  ASSERT_FALSE(throttled.ok());
  EXPECT_EQ(StockQueryErrorStatus(throttled.error()), "触发风控，冷却中，稍后再尝试");
  ASSERT_EQ(command(sim, "/free", "{" + storeJson + "}").first, 200);
  EXPECT_TRUE(ask(store).ok());

  // A fault for a while ends on its own.
  ASSERT_EQ(
      command(sim, "/fault", "{" + storeJson + R"(, "kind": "malformed", "seconds": 30})").first,
      200);
  EXPECT_FALSE(ask(store).ok());
  // The fault was set for 30 seconds, so 31 puts the clock just beyond its end.
  clock.advance(31s);
  EXPECT_TRUE(ask(store).ok());

  // A reset forgets it.
  ASSERT_EQ(command(sim, "/fault", "{" + storeJson + R"(, "kind": "malformed"})").first, 200);
  ASSERT_EQ(command(sim, "/reset").first, 200);
  EXPECT_TRUE(ask(store).ok());

  // In turn: no store, no kind, an unknown kind, then a hold that is negative, fractional or one
  // millisecond over ten minutes, and finally a duration of zero.
  for (const std::string& body : std::vector<std::string>{
           R"({"kind": "timeout"})",
           "{" + storeJson + "}",
           "{" + storeJson + R"(, "kind": "slow"})",
           "{" + storeJson + R"(, "kind": "timeout", "ms": -1})",
           "{" + storeJson + R"(, "kind": "timeout", "ms": 1.5})",
           "{" + storeJson + R"(, "kind": "timeout", "ms": 600001})",
           "{" + storeJson + R"(, "kind": "malformed", "seconds": 0})",
       }) {
    EXPECT_EQ(command(sim, "/fault", body).first, 400) << body;
  }
  // None of the refused commands may have left a fault behind.
  EXPECT_TRUE(ask(store).ok());
}

TEST_F(SimulatorTest, ControlInterfaceReportsRequestsAndRejectsBadCommands) {
  Simulator sim(quiet(clock));
  // Four requests of known kinds: one warm-up, two pickup queries and one page. The third lacks
  // pl=true and is answered 400, yet it must still be counted.
  httplib::Client site(sim.globalBase());
  ASSERT_TRUE(site.Get("/au/shop"));
  ASSERT_TRUE(site.Get("/au/shop/retail/pickup-message?pl=true&store=R238"));
  ASSERT_TRUE(site.Get("/au/shop/retail/pickup-message?store=R238"));
  ASSERT_TRUE(site.Get("/au/shop/buy-watch/apple-watch"));

  auto [status, report] = command(sim, "/requests", "GET");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(report["total"], 4);
  EXPECT_EQ(report["counts"]["warmup"], 1);
  EXPECT_EQ(report["counts"]["pickup"], 2);
  EXPECT_EQ(report["counts"]["page"], 1);
  // Entries run from oldest to newest, so index 1 is the valid pickup query and index 2 the
  // refused one.
  ASSERT_EQ(report["recent"].size(), 4u);
  EXPECT_EQ(report["recent"][1]["area"], "au");
  EXPECT_EQ(report["recent"][1]["query"], "pl=true&store=R238");
  EXPECT_EQ(report["recent"][1]["status"], 200);
  EXPECT_EQ(report["recent"][2]["status"], 400);

  // Covers bodies that are no JSON object, missing fields, values of the wrong type and values out
  // of range, such as a throttle with status 200. The last row is an unknown command, hence 404
  // instead of 400.
  const struct {
    const char* path;
    const char* body;
    int status;
  } bad[] = {
      {"/stock", "not json", 400},
      {"/stock", "[1]", 400},
      {"/stock", R"({"store": "R238"})", 400},
      {"/stock", R"({"store": "R238", "part": "X", "available": "yes"})", 400},
      {"/stock", R"({"store": "R238", "part": "X", "seconds": "soon"})", 400},
      {"/throttle", R"({"store": "R238", "seconds": -5})", 400},
      {"/throttle", "{}", 400},
      {"/throttle", R"({"store": "R238", "status": 200})", 400},
      {"/slow", R"({"ms": -1})", 400},
      {"/slow", R"({"count": "many"})", 400},
      {"/free", "{}", 400},
      {"/launch", "{}", 404},
  };
  for (const auto& b : bad) {
    auto [s, doc] = command(sim, b.path, b.body);
    EXPECT_EQ(s, b.status) << b.path << " " << b.body;
    // Every refusal, the 404 included, has to explain itself in an error field.
    EXPECT_TRUE(doc.contains("error")) << b.path << " " << b.body;
  }

  ASSERT_EQ(command(sim, "/reset").first, 200);
  report = command(sim, "/requests", "GET").second;
  // The reset and this very query have reached the control interface by now, so a total of 0 also
  // shows that control traffic is not counted.
  EXPECT_EQ(report["total"], 0);
  EXPECT_TRUE(report["recent"].empty());
  EXPECT_EQ(command(sim, "/health", "GET").second["ok"], true);
}

TEST_F(SimulatorTest, ControlInterfaceRefusesTheCatalogPagesUntilServedAgain) {
  Simulator sim(quiet(clock));
  const Endpoints endpoints = endpointsOf(sim);
  PickupService service(endpoints, clock);
  const AreaWorld& cn = *sim.areaWorld("cn");
  const Product product = productOf(cn.series[2].second[0]);
  // What the application's catalog refresh reads, and a pickup query beside it.
  auto refreshWorks = [&](const std::string& area) {
    // Both halves of a refresh are always tried, and they must agree: a refusal that hit only the
    // store list or only the buy pages would fail here, even where the caller expects false.
    const bool stores = fetchStoreDirectory(Context::background(), endpoints, clock, area).ok();
    const bool products = FetchProductData(Context::background(), endpoints, clock, area).ok();
    EXPECT_EQ(stores, products) << area;
    return stores && products;
  };
  auto pickupWorks = [&] {
    return service.QueryRetailPickup(Context::background(), cn.area, cn.stores[0], {product}).ok();
  };
  ASSERT_TRUE(refreshWorks("cn"));

  ASSERT_EQ(command(sim, "/pages", R"({"refuse": true})").first, 200);
  // One command has to act on both site addresses, since cn is served from its own base and the
  // other areas from the global one.
  for (const char* area : {"cn", "jp", "us"}) EXPECT_FALSE(refreshWorks(area)) << area;
  // Only the catalog pages: the pickup endpoint, the bag and the product
  // pages the browser opens still answer.
  EXPECT_TRUE(pickupWorks());
  httplib::Client global(sim.globalBase());
  auto res = global.Get("/uk/shop/bag");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = global.Get("/jp/shop/buy-iphone/iphone-16");
  ASSERT_TRUE(res);
  // No status was given in the command, so this is the default one for refused pages.
  EXPECT_EQ(res->status, 503);
  res = global.Get(("/shop/product/" + sim.areaWorld("us")->series[0].second[0].Code).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const Json report = command(sim, "/requests", "GET").second;
  // The product page was the last request and the refused buy page the one before it, so the
  // report has to record refusals with the status actually sent.
  EXPECT_EQ(report["recent"].back()["status"], 200);
  EXPECT_EQ(report["recent"][report["recent"].size() - 2]["status"], 503);

  ASSERT_EQ(command(sim, "/pages", R"({"refuse": false})").first, 200);
  EXPECT_TRUE(refreshWorks("cn"));

  // Another status, for a while.
  ASSERT_EQ(command(sim, "/pages", R"({"refuse": true, "status": 429, "seconds": 20})").first, 200);
  res = global.Get("/hk/retail/storelist/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
  // One second past the 20 that were asked for.
  clock.advance(21s);
  EXPECT_TRUE(refreshWorks("hk"));

  // Until reset.
  ASSERT_EQ(command(sim, "/pages", R"({"refuse": true})").first, 200);
  // A refusal without seconds has no end of its own; even an hour later it must hold.
  clock.advance(3600s);
  EXPECT_FALSE(refreshWorks("cn"));
  ASSERT_EQ(command(sim, "/reset").first, 200);
  EXPECT_TRUE(refreshWorks("cn"));

  // In turn: refuse is missing or not a boolean, the status is 200 or a text, and the duration is
  // zero.
  const char* const bad[] = {
      "{}",
      R"({"refuse": "yes"})",
      R"({"refuse": true, "status": 200})",
      R"({"refuse": true, "status": "busy"})",
      R"({"refuse": true, "seconds": 0})",
  };
  for (const char* body : bad) {
    auto [status, doc] = command(sim, "/pages", body);
    EXPECT_EQ(status, 400) << body;
    EXPECT_TRUE(doc.contains("error")) << body;
  }
  // A refused command must change nothing, even where it contained a valid refuse of true.
  EXPECT_TRUE(refreshWorks("cn"));
}

// Asks `sim` about `parts` at `store` of `area` at the clock's current time.
std::string askDirectly(Simulator& sim, const std::string& area, const std::string& store,
                        const std::vector<std::string>& parts) {
  // Calls the simulator's pickup method without HTTP, so a delay is reported and not waited for.
  // Part 0 with code MQ7T3LL/A adds &mts.0=regular&parts.0=MQ7T3LL%2FA to the query. The result is
  // status, delay and body joined by spaces, which lets tests compare whole answers or search them
  // for text.
  fakes::SiteRequest r;
  r.area = area;
  r.route = fakes::kPickupRoute;
  r.rawQuery = "pl=true&store=" + store;
  for (size_t i = 0; i < parts.size(); ++i) {
    r.rawQuery += "&mts." + std::to_string(i) + "=regular&parts." + std::to_string(i) + "=" +
                  queryEscape(parts[i]);
  }
  // Parsed from the finished raw query, so the two forms of the request cannot disagree.
  r.params = parseQuery(r.rawQuery);
  auto a = sim.pickup(r);
  return std::to_string(a.status) + " " + std::to_string(a.delay.count()) + " " + a.body;
}

TEST(SimulatorLife, TheSameSeedGivesTheSameLife) {
  // Each run builds its own clock and simulator, so nothing but the seed can make two runs differ.
  auto run = [](uint64_t seed) {
    ManualClock clock;
    SimulatorOptions o;
    o.clock = &clock;
    o.life.seed = seed;
    o.pageFillerBytes = 0;
    Simulator sim(o);
    const AreaWorld& us = *sim.areaWorld("us");
    std::vector<std::string> parts;
    for (size_t i = 0; i < 6; ++i) parts.push_back(us.series[i].second[0].Code);
    std::vector<std::string> answers;
    for (int step = 0; step < 600; ++step) {
      // The questions go round twelve stores, so each one is asked 50 times in 600 steps.
      const Store& s = us.stores[static_cast<size_t>(step) % 12];
      answers.push_back(askDirectly(sim, "us", s.StoreNumber, parts));
      // Steps of 3 to 7 seconds average 5, so the 600 steps cover 3000 seconds.
      clock.advance(std::chrono::seconds(3 + step % 5));
    }
    return answers;
  };
  const auto first = run(7);
  EXPECT_EQ(first, run(7));
  EXPECT_NE(first, run(8));
  // Over half an hour the store shows stock, throttles and failures.
  auto has = [&](const std::string& text) {
    return std::any_of(first.begin(), first.end(),
                       [&](const std::string& a) { return a.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("\"available\""));
  // The status comes first in each answer and is followed by a space, which is what this searches
  // for.
  EXPECT_TRUE(has("541 "));
}

TEST(SimulatorLife, StockIsMostlyOutAndComesAndGoes) {
  // Asks Life itself with its default settings. The fixed start time keeps the result independent
  // of the day the test is run.
  Life life(LifeSettings{}, TimePoint(std::chrono::seconds(1'800'000'000)));
  int in = 0, changes = 0, samples = 0, throttled = 0;
  for (int store = 0; store < 20; ++store) {
    const std::string number = "R" + std::to_string(100 + store);
    // Starts as out of stock for each store, so a store that is in stock at the first sample
    // counts as one change.
    bool last = false;
    for (int s = 0; s < 3600 * 4; s += 10) {
      const TimePoint t = life.start() + std::chrono::seconds(s);
      const bool now = life.inStock(number, "MQ7T3LL/A", t);
      in += now;
      changes += now != last;
      last = now;
      throttled += life.throttled(number, t);
      ++samples;
    }
  }
  // Four hours in steps of 10 seconds give 1440 samples a store, 28800 for twenty stores. The
  // share limits below therefore allow between 1152 and 5760 samples in stock.
  const double share = static_cast<double>(in) / samples;
  EXPECT_GT(share, 0.04);
  EXPECT_LT(share, 0.2);
  EXPECT_GT(changes, 100);
  const double throttledShare = static_cast<double>(throttled) / samples;
  // Throttles must occur, but in fewer than 1440 of the 28800 samples.
  EXPECT_GT(throttledShare, 0.0);
  EXPECT_LT(throttledShare, 0.05);
}

TEST(SimulatorLife, ALongDroughtEndsWithAFindAtTheAskedStore) {
  ManualClock clock;
  SimulatorOptions o = quiet(clock);
  // All chances are zero in the quiet options, so a find can come only from the drought limit set
  // here.
  o.maxDrought = 75s;
  Simulator sim(o);
  const AreaWorld& jp = *sim.areaWorld("jp");
  const std::vector<std::string> parts = {jp.series[0].second[0].Code, jp.series[1].second[0].Code};
  int findAt = -1;
  // Asks at 0, 5, 10 seconds and so on, and stops at the first find. The clock moves after each
  // question, so s is the time since the simulator was built.
  for (int s = 0; s <= 120; s += 5) {
    if (askDirectly(sim, "jp", jp.stores[2].StoreNumber, parts).find("\"available\"") !=
        std::string::npos) {
      findAt = s;
      break;
    }
    clock.advance(5s);
  }
  // The question at 70 seconds must still find nothing and the one at 75 must succeed; -1 would
  // mean no find within 120 seconds.
  EXPECT_EQ(findAt, 75);
}

}  // namespace
}  // namespace tingchao::sim
