/*
 * Drives the stock alert from end to end: a DesktopHarness holds the watch list, a scripted pickup
 * query and a recording shell, while loopback servers play Bark and the statistics service.
 * runToAlert starts monitoring and joins its tasks; the tests then read GetState for the outcome,
 * the shell's call list for browser and notification steps, and the servers' requests for what was
 * sent. Reporting a detection is a second stage, begun by AlertShown and joined with waitForTasks.
 * Further tests cover the push URL's form, the bag and product pages, the notification permission
 * and the statistics queries.
 */
#include "monitor/desktop_alert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "base/diag.h"
#include "tests/fakes/bark_receiver.h"
#include "tests/fakes/stats_service.h"
#include "tests/support/desktop_harness.h"

namespace tingchao {
namespace {

using fakes::ScriptedAnswer;
using testing::DesktopHarness;
using ::testing::ElementsAre;
using testing::HarnessOptions;
using testing::QueryCall;
using testing::targetID;
using testing::TargetSpec;

// Both parts belong to one store, so the list order alone decides which is alerted. The expected
// bodies are the store name, a space and the product title, as alertBody joins them.
const TargetSpec kPartA{"R683", "上海-环球港", "PARTA", "iPhone 18 Pro 256GB 深蓝色"};
const TargetSpec kPartB{"R683", "上海-环球港", "PARTB", "iPhone 18 Pro 512GB 银色"};
const char* kBag = "https://cn.store.test/shop/bag";

Endpoints testEndpoints(const std::string& statsBase = "http://127.0.0.1:9") {
  Endpoints e;
  e.storeCNBase = "https://cn.store.test";
  e.storeGlobalBase = "https://store.test";
  e.statsBase = statsBase;
  return e;
}

// Answers each asked part under the key "store.part", such as "R683.PARTA", so every target of the
// watch list is in stock in the first round.
Result<Availability> allInStock(const QueryCall& call, const Context&) {
  Availability a;
  for (const auto& p : call.parts) a[call.store + "." + p] = true;
  return a;
}

// caFile must accompany an HTTPS receiver's address, or the push client would not accept its
// certificate. authorized is the shell's answer to the permission query, which decides whether a
// notification is posted.
HarnessOptions options(const std::string& bark = "", const std::string& caFile = "",
                       const std::string& statsBase = "http://127.0.0.1:9",
                       bool authorized = true) {
  HarnessOptions o;
  o.bark = bark;
  o.caFile = caFile;
  o.endpoints = testEndpoints(statsBase);
  o.notificationsAuthorized = authorized;
  return o;
}

// Starts monitoring and waits until the task (and the pushes it started)
// have finished.
void runToAlert(DesktopHarness& h) {
  // A failed ASSERT here leaves only this helper, not the calling test. The wait returns because
  // the alert ends the monitoring task; with a query that never finds stock it would block, so
  // such runs need Pause instead.
  ASSERT_TRUE(h.desktop->Start());
  h.desktop->waitForTasks();
}

// kPartB stands first in the list and must win although kPartA is in stock too. Both items still
// get the status of the round; only the alert is limited to one target.
TEST(StockAlert, FirstAvailableTargetInListOrderIsAlertedThenBrowserThenNotification) {
  DesktopHarness h({kPartB, kPartA}, allInStock, options());
  runToAlert(h);

  State st = h.desktop->GetState();
  ASSERT_TRUE(st.Alert.has_value());
  EXPECT_EQ(st.Alert->ID, targetID(kPartB));
  EXPECT_EQ(st.Alert->Status, "有货");
  EXPECT_EQ(st.Alert->CheckedAt, h.item(st, kPartB).CheckedAt);
  EXPECT_FALSE(st.Alert->CheckedAt.empty());
  EXPECT_FALSE(st.Running);
  EXPECT_EQ(st.Phase, "发现有货，已暂停");
  EXPECT_EQ(st.NextAt, 0);
  EXPECT_EQ(h.item(st, kPartA).Status, "有货");
  EXPECT_EQ(st.Logs.back().Message, "上海-环球港 iPhone 18 Pro 512GB 银色 有货");
  EXPECT_EQ(h.calls().size(), 1u);  // monitoring ended with the alert

  // The order is that of raiseAlert: the browser opens before the shell is asked about
  // notifications, and initialising comes before posting.
  EXPECT_THAT(h.shell.calls(), ElementsAre("openURL", "notificationAuthorized",
                                           "initializeNotifications", "postNotification"));
  EXPECT_THAT(h.shell.openedURLs(), ElementsAre(kBag));
  auto notes = h.shell.notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, targetID(kPartB));
  EXPECT_EQ(notes[0].title, "有货提醒");
  EXPECT_EQ(notes[0].subtitle, "");
  EXPECT_EQ(notes[0].body, "上海-环球港 iPhone 18 Pro 512GB 银色");
}

// The refused permission cuts the chain after notificationAuthorized, so nothing is initialised or
// posted. The push is started after that step and does not depend on it.
TEST(StockAlert, WithoutNotificationPermissionEverythingElseStillHappens) {
  fakes::BarkReceiver bark;
  DesktopHarness h({kPartA}, allInStock,
                   options(bark.base() + "/key", bark.caFile(), "http://127.0.0.1:9", false));
  runToAlert(h);
  State st = h.desktop->GetState();
  EXPECT_TRUE(st.Alert.has_value());
  EXPECT_EQ(st.Logs.back().Message, "上海-环球港 iPhone 18 Pro 256GB 深蓝色 有货");
  EXPECT_THAT(h.shell.calls(), ElementsAre("openURL", "notificationAuthorized"));
  EXPECT_EQ(bark.requests().size(), 1u);
}

// The configured address already has a title and a sound: the old title must give way to the
// alert's, while sound=bell is kept and body and url are added.
TEST(StockAlert, BarkPushCarriesTitleBodyAndBagKeepingOtherParameters) {
  fakes::BarkReceiver bark;
  DesktopHarness h({kPartA}, allInStock,
                   options(bark.base() + "/devkey/?sound=bell&title=old", bark.caFile()));
  runToAlert(h);
  auto got = bark.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].path, "/devkey/");
  EXPECT_EQ(got[0].params.at("title"), std::vector<std::string>{"有货提醒"});
  EXPECT_EQ(got[0].params.at("body"),
            std::vector<std::string>{"上海-环球港 iPhone 18 Pro 256GB 深蓝色"});
  EXPECT_EQ(got[0].params.at("url"), std::vector<std::string>{kBag});
  EXPECT_EQ(got[0].params.at("sound"), std::vector<std::string>{"bell"});
  // Title, body, url and sound make four names. Each value is compared as a whole list above, so a
  // leftover "title=old" beside the new one would fail there.
  EXPECT_EQ(got[0].params.size(), 4u);
}

// The redirect points to /followed on the same server, so following it would show up as a second
// request. The alert stands whatever the push's outcome, since it is recorded before the pushes
// start.
TEST(StockAlert, BarkRedirectIsNotFollowed) {
  fakes::BarkReceiver bark;
  bark.script({ScriptedAnswer{302, "", "text/plain", "/followed"}});
  DesktopHarness h({kPartA}, allInStock, options(bark.base() + "/key", bark.caFile()));
  runToAlert(h);
  auto got = bark.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/key");
  EXPECT_TRUE(h.desktop->GetState().Alert.has_value());
}

// The address is refused for its scheme before a connection is made, so the server sees no request
// of any kind, and the alert is still recorded.
TEST(StockAlert, BarkOverPlainHttpSendsNothing) {
  fakes::StatsService plain;  // any plain-HTTP loopback server will do
  DesktopHarness h({kPartA}, allInStock, options(plain.base() + "/key"));
  runToAlert(h);
  EXPECT_TRUE(plain.all().empty());
  EXPECT_TRUE(h.desktop->GetState().Alert.has_value());
}

// The wanted URLs have their parameters in name order with spaces as "+": "b 1" becomes body=b+1,
// and group=a+b moves ahead of sound=bell. Existing title and url values are replaced, and path,
// trailing slash and port are kept. The refused addresses have a scheme other than https, no host,
// no scheme, or no text at all.
TEST(BarkPushURL, ParametersReplacedAndSorted) {
  struct {
    const char* address;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"https://api.day.app/KEY",
       "https://api.day.app/"
       "KEY?body=b+1&title=%E6%9C%89%E8%B4%A7%E6%8F%90%E9%86%92&url=https%3A%2F%2Fs%2Fshop%2Fbag"},
      {"https://api.day.app/KEY/?title=x&sound=bell&group=a+b",
       "https://api.day.app/KEY/"
       "?body=b+1&group=a+b&sound=bell&title=%E6%9C%89%E8%B4%A7%E6%8F%90%E9%86%92&url=https%3A%2F%"
       "2Fs%2Fshop%2Fbag"},
      {"https://bark.example:8443/k?url=old",
       "https://bark.example:8443/"
       "k?body=b+1&title=%E6%9C%89%E8%B4%A7%E6%8F%90%E9%86%92&url=https%3A%2F%2Fs%2Fshop%2Fbag"},
      {"http://api.day.app/KEY", nullptr},
      {"https:///KEY", nullptr},
      {"api.day.app/KEY", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto url = barkPushURL(c.address, "b 1", "https://s/shop/bag");
    if (c.want) {
      ASSERT_TRUE(url) << c.address;
      EXPECT_EQ(*url, c.want);
    } else {
      EXPECT_FALSE(url) << c.address;
    }
  }
}

// The spec's last field is the area code. ShoppingBagURL fails on "xx" before recordAlert is
// reached, so raiseAlert takes the failAlert path: the error text goes to the item and the log,
// and neither browser nor notification is touched.
TEST(StockAlert, BagAddressThatCannotBeFormedPausesWithoutAlert) {
  TargetSpec odd{"R683", "上海-环球港", "PARTA", "iPhone 18 Pro 256GB 深蓝色", "xx"};
  DesktopHarness h({odd}, allInStock, options());
  runToAlert(h);
  State st = h.desktop->GetState();
  EXPECT_FALSE(st.Alert.has_value());
  EXPECT_FALSE(st.Running);
  EXPECT_EQ(st.Phase, "已暂停");
  EXPECT_EQ(h.item(st, odd).Status, "查询失败");
  EXPECT_EQ(h.item(st, odd).Detail, "unsupported area code: xx");
  EXPECT_EQ(st.Logs.back().Message, "unsupported area code: xx");
  EXPECT_TRUE(h.shell.calls().empty());
}

// 8 threads make 20 calls each, 160 in all, and one event must come out: takeAlertToReport may
// hand the alert to a single caller.
TEST(AlertShown, ReportsEachAlertOnceFromManyThreads) {
  fakes::StatsService stats;
  DesktopHarness h({kPartA, kPartB}, allInStock, options("", "", stats.base()));
  runToAlert(h);
  const std::string id = targetID(kPartA);

  // A call with another target's ID must not use up the report, or the calls below would send
  // nothing.
  h.desktop->AlertShown(targetID(kPartB));  // not the alert's target
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) h.desktop->AlertShown(id);
    });
  }
  for (auto& t : threads) t.join();
  // AlertShown only spawns the report, so the events can be counted once the tasks are joined.
  h.desktop->waitForTasks();

  auto events = stats.events();
  ASSERT_EQ(events.size(), 1u);
  auto body = Json::parse(events[0].body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // Compares the members in the order they were sent, which is not alphabetical, so this also
  // fixes the order of the report's fields.
  EXPECT_THAT(keys, ElementsAre("area", "province", "city", "store_number", "store_name", "model",
                                "capacity", "color", "sku", "detected_at"));
  EXPECT_EQ(body["sku"], "PARTA");
  EXPECT_EQ(body["city"], "上海");
  EXPECT_EQ(body["capacity"], "256GB");

  // After DismissAlert nothing is reported; the phase and pause stay.
  h.desktop->DismissAlert();
  h.desktop->AlertShown(id);
  h.desktop->waitForTasks();
  EXPECT_EQ(stats.events().size(), 1u);
  State st = h.desktop->GetState();
  EXPECT_FALSE(st.Alert.has_value());
  EXPECT_FALSE(st.Running);
  EXPECT_EQ(st.Phase, "发现有货，已暂停");
}

// The manual clock stands still, so the second alert has the same check
// time as the first; it is reported again because each alert empties the
// reported key.
TEST(AlertShown, SecondAlertForTheSameTargetReportsAgain) {
  fakes::StatsService stats;
  DesktopHarness h({kPartA}, allInStock, options("", "", stats.base()));
  runToAlert(h);
  std::string first = h.desktop->GetState().Alert->CheckedAt;
  h.desktop->AlertShown(targetID(kPartA));
  runToAlert(h);
  // Equal check times show that the second event cannot come from a changed timestamp.
  EXPECT_EQ(h.desktop->GetState().Alert->CheckedAt, first);
  h.desktop->AlertShown(targetID(kPartA));
  // Repeats the call for the second alert and must add nothing: one event for each of the two
  // alerts gives 2.
  h.desktop->AlertShown(targetID(kPartA));
  h.desktop->waitForTasks();
  EXPECT_EQ(stats.events().size(), 2u);
}

TEST(AlertShown, StartClearsAPendingAlert) {
  DesktopHarness h(
      {kPartA},
      [](const QueryCall& call, const Context& ctx) -> Result<Availability> {
        // The query with index 0 raises the alert. Later ones find no stock, so the second run
        // cannot raise an alert of its own and blur the check after Start.
        if (call.index == 0) return allInStock(call, ctx);
        return Availability{{"R683.PARTA", false}};
      },
      options());
  runToAlert(h);
  ASSERT_TRUE(h.desktop->GetState().Alert.has_value());
  ASSERT_TRUE(h.desktop->Start());
  EXPECT_FALSE(h.desktop->GetState().Alert.has_value());
  // This run does not end by itself, so the test waits until the task sleeps on the manual clock
  // and then stops it with Pause; waitForTasks alone would block.
  h.clock.waitForSleeps(1);
  h.desktop->Pause();
}

// For an unknown ID OpenBag passes on an empty area code, hence the error that ends after the
// colon, while OpenPurchase reports the missing target itself. Neither failure opens a page, so
// just the two successful calls are in the URL list.
TEST(OpenBagAndPurchase, OpenTheTargetsPagesOrFail) {
  DesktopHarness h({kPartA}, allInStock, options());
  ASSERT_TRUE(h.desktop->OpenBag(targetID(kPartA)));
  auto missing = h.desktop->OpenBag("cn:R000:NONE");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unsupported area code: ");

  ASSERT_TRUE(h.desktop->OpenPurchase(targetID(kPartA)));
  auto gone = h.desktop->OpenPurchase("cn:R000:NONE");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "监控项不存在");
  EXPECT_THAT(h.shell.openedURLs(), ElementsAre(kBag, "https://cn.store.test/shop/product/PARTA"));
}

// The status query only asks. Enabling initialises notifications first and then requests the
// permission, and its result is the shell's answer to that request.
TEST(SystemNotifications, PermissionQueriesGoThroughTheShell) {
  DesktopHarness h({kPartA}, allInStock, options("", "", "http://127.0.0.1:9", false));
  auto status = h.desktop->GetSystemNotificationStatus();
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status);
  h.shell.setAuthorized(true);
  auto enabled = h.desktop->EnableSystemNotifications();
  ASSERT_TRUE(enabled);
  EXPECT_TRUE(*enabled);
  EXPECT_THAT(h.shell.calls(), ElementsAre("notificationAuthorized", "initializeNotifications",
                                           "requestNotificationAuthorization"));
}

TEST(GetStockStatistics, AsksTheServiceOfTheEndpoints) {
  fakes::StatsService stats;
  DesktopHarness h({kPartA}, allInStock, options("", "", stats.base()));
  auto doc = h.desktop->GetStockStatistics({{"date", "2026-09-20"}, {"city", "上海"}});
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ((*doc)["total"], 3);
  auto q = stats.statsQueries();
  ASSERT_EQ(q.size(), 1u);
  // The filters are held in a std::map, so city precedes date in the query although the test names
  // date first; the city is sent percent-encoded.
  EXPECT_EQ(q[0].target, "/iphone-stock/api/stats?city=%E4%B8%8A%E6%B5%B7&date=2026-09-20");
}

// The Bark address carries the user's device key: it never reaches the page
// (no text of GetState) nor the diagnostics, whichever way it was set.
TEST(StockAlert, BarkAddressIsNeverShownNorLogged) {
  std::mutex diagMu;
  std::vector<std::string> diagLines;
  // Lines may arrive from the threads of background tasks, so diagMu guards the vector here and
  // where it is read.
  DiagSink previous = setDiagSink([&](std::string_view line) {
    std::lock_guard lock(diagMu);
    diagLines.emplace_back(line);
  });
  {
    fakes::BarkReceiver bark;
    // One key for each way an address can be set: the settings loaded at startup, SaveBark and
    // ImportLegacy. Each later address replaces the one before.
    const std::vector<std::string> keys = {"Kf1stLoadedKey", "Kf2ndSavedKey", "Kf3rdImportedKey"};
    DesktopHarness h({kPartA}, allInStock,
                     options(bark.base() + "/" + keys[0] + "/", bark.caFile()));
    ASSERT_TRUE(h.desktop->SaveBark(" " + bark.base() + "/" + keys[1] + "/?sound=bell ").ok());
    const std::string legacy = h.home.dir.str() + "/user_settings.json";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // ImportLegacy reads it. The empty listen_items leaves the watch list to kPartA.
    std::ofstream(legacy) << dumpJson(Json{{"bark_notify_url", bark.base() + "/" + keys[2] + "/"},
                                           {"listen_items", Json::object()}});
    h.shell.setDialogResult(legacy);
    ASSERT_TRUE(h.desktop->ImportLegacy().ok());
    runToAlert(h);
    ASSERT_EQ(bark.requests().size(), 1u);
    // Shows that the imported address was really used for the push; without this, the absence of
    // the keys below would prove little.
    EXPECT_NE(bark.requests()[0].path.find(keys[2]), std::string::npos);

    Bridge bridge;
    registerDesktopMethods(bridge, *h.desktop);
    // callText gives the answer as text, in the form that leaves the Bridge for the page.
    auto answer = bridge.callText("GetState", Json::array());
    ASSERT_TRUE(answer);
    State st = h.desktop->GetState();
    ASSERT_TRUE(st.Alert.has_value());
    std::vector<std::string> texts = {*answer, dumpJson(toJson(st)), dumpJson(toJson(*st.Alert))};
    for (const Entry& e : st.Logs) texts.push_back(e.Message);
    for (const Target& t : st.Items) texts.push_back(dumpJson(toJson(t)));
    {
      std::lock_guard lock(diagMu);
      texts.insert(texts.end(), diagLines.begin(), diagLines.end());
    }
    for (const std::string& key : keys) {
      for (const std::string& text : texts) {
        EXPECT_EQ(text.find(key), std::string::npos) << key << " shown in: " << text;
      }
    }
    // The page may learn that an address is set, just not which one.
    EXPECT_TRUE(st.BarkConfigured);
  }
  setDiagSink(previous);
}

// The page may send a filter record with null or number members: they count
// as empty, and the other members still filter.
TEST(GetStockStatistics, FilterMembersThatAreNoTextAreLeftOut) {
  fakes::StatsService stats;
  DesktopHarness h({kPartA}, allInStock, options("", "", stats.base()));
  Bridge bridge;
  registerDesktopMethods(bridge, *h.desktop);
  auto doc =
      bridge.call("GetStockStatistics",
                  Json::parse(R"([{"date":"2026-09-20","recent":null,"area":7,"city":true}])"));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ((*doc)["total"], 3);
  auto q = stats.statsQueries();
  ASSERT_EQ(q.size(), 1u);
  // Only date is text; the null, the number and the boolean leave no parameter behind, not even an
  // empty one.
  EXPECT_EQ(q[0].target, "/iphone-stock/api/stats?date=2026-09-20");

  // An argument that is no object at all is refused, unlike an object with odd members. The query
  // count after the loop stays 1, so none of the three calls reached the service.
  for (const char* args : {R"(["x"])", R"([[]])", R"([3])"}) {
    auto refused = bridge.call("GetStockStatistics", Json::parse(args));
    ASSERT_FALSE(refused) << args;
    EXPECT_EQ(refused.error().message(), "GetStockStatistics：第 1 个参数应为对象") << args;
  }
  EXPECT_EQ(stats.statsQueries().size(), 1u);
}

}  // namespace
}  // namespace tingchao
