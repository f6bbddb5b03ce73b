// One in-stock detection end to end: the real program in headless mode, the
// fake store site, a fake Bark receiver (HTTPS) and a fake statistics
// service, all on loopback. The program runs with its production pacing, so
// one round of two stores takes about four seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "tests/fakes/bark_receiver.h"
#include "tests/fakes/stats_service.h"
#include "tests/fakes/store_site.h"
#include "tests/fakes/test_env.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/headless.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* kToken = "integration-token";

// The flow has two separate halves: finding stock pauses the run, sends the push and opens the
// bag, while the statistics report waits for AlertShown. The program is declared after the fakes
// and the folder, so it is destroyed before the servers and files it uses.
TEST(AlertFlow, InStockAnswerAlertsPushesAndReportsOnce) {
  fakes::StoreSite site;
  site.setStock("R448", "MG8H4CH/A", "unavailable");
  // Store and part must both match the R683 target below; a pair missing from the table is
  // answered "unavailable" and no alert would come.
  site.setStock("R683", "MG8J4CH/A", "available");
  fakes::BarkReceiver bark;
  fakes::StatsService stats;

  fakes::TempDir dir;
  const std::string config = dir.str() + "/config";
  const std::string appDir = config + "/Corvanto/Tingchao2";
  Json settings{
      {"items",
       {support::chinaTarget("R683", "上海-环球港", "MG8J4CH/A", "iPhone 18 Pro 256GB 深蓝色"),
        support::chinaTarget("R448", "北京-王府井", "MG8H4CH/A", "iPhone 18 Pro 256GB 银色")}},
      {"bark", bark.base() + "/devkey"}};
  support::writeTextFile(appDir + "/settings.json", dumpJson(settings, 2));

  // The program opens the bag with xdg-open: a stand-in records the address.
  const std::string bin = dir.str() + "/bin";
  const std::string opened = dir.str() + "/opened.txt";
  // The script works with a PATH that holds nothing but this folder: /bin/sh is named in full and
  // echo is built into the shell. Appending keeps an earlier address if the program opens several.
  support::writeTextFile(bin + "/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened + "'\n", 0755);

  // The service addresses given here are on loopback, so the run does not depend on outside
  // services. Port 0 lets the system choose a free one, which is read back from the program's
  // first output line.
  support::ChildProcess program({TINGCHAO_BINARY, "--headless", "--listen", "127.0.0.1:0"},
                                {
                                    "PATH=" + bin,
                                    "HOME=" + dir.str(),
                                    "XDG_CONFIG_HOME=" + config,
                                    "XDG_CACHE_HOME=" + dir.str() + "/cache",
                                    "TZ=Asia/Shanghai",
                                    "TINGCHAO_TOKEN=" + std::string(kToken),
                                    "TINGCHAO_STORE_CN_BASE=" + site.cnBase(),
                                    "TINGCHAO_STORE_GLOBAL_BASE=" + site.globalBase(),
                                    "TINGCHAO_STATS_BASE=" + stats.base(),
                                    "TINGCHAO_RELEASE_API=http://127.0.0.1:9/releases/latest",
                                    "TINGCHAO_TEST_CA_FILE=" + bark.caFile(),
                                });
  const int port = support::listeningPort(program.readLine());
  ASSERT_GT(port, 0) << program.errors();
  const support::Bridge bridge(port, kToken);

  Json started = bridge.call("Start");
  ASSERT_TRUE(started.contains("result")) << dumpJson(started);

  // One round: R448 (nothing), 3 s, R683 (available). Polled like the page.
  const Json state = bridge.waitForAlert(30s);
  // Checks for an object first, because looking up a key in a constant value of another type
  // throws instead of failing with this message.
  ASSERT_TRUE(state.is_object() && !state["alert"].is_null()) << dumpJson(state) << "\n"
                                                              << program.errors();
  EXPECT_EQ(state["alert"]["id"], "cn:R683:MG8J4CH/A");
  EXPECT_EQ(state["alert"]["status"], "有货");
  EXPECT_EQ(state["running"], false);
  EXPECT_EQ(state["phase"], "发现有货，已暂停");
  const std::string lastLog = state["logs"].back()["message"].get<std::string>();
  EXPECT_TRUE(endsWith(lastLog, " 有货")) << lastLog;
  EXPECT_EQ(lastLog, "上海-环球港 iPhone 18 Pro 256GB 深蓝色 有货");
  // Two requests are one per store. A third would mean that polling went on after the alert.
  EXPECT_EQ(site.count(fakes::kPickupRoute), 2u);

  // The Bark push: one GET with title, body and the bag's address.
  ASSERT_TRUE(bark.waitForRequests(1)) << program.errors();
  auto pushes = bark.requests();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].method, "GET");
  EXPECT_EQ(pushes[0].path, "/devkey");
  EXPECT_EQ(pushes[0].params["title"], std::vector<std::string>{"有货提醒"});
  EXPECT_EQ(pushes[0].params["body"],
            std::vector<std::string>{"上海-环球港 iPhone 18 Pro 256GB 深蓝色"});
  EXPECT_EQ(pushes[0].params["url"], std::vector<std::string>{site.cnBase() + "/shop/bag"});

  // Nothing is reported until the page says it showed the alert.
  EXPECT_TRUE(stats.events().empty());
  Json shown = bridge.call("AlertShown", R"(["cn:R683:MG8J4CH/A"])");
  ASSERT_TRUE(shown.contains("result")) << dumpJson(shown);
  ASSERT_TRUE(stats.waitForEvents(1)) << program.errors();
  // Stopping before the events are read makes the count final: no second report can come after the
  // check for exactly one.
  EXPECT_EQ(program.stop(), 0) << program.errors();

  auto events = stats.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].header("Content-Type"), "application/json");
  // ordered_json keeps members as they were sent. The default json type sorts its keys, so the
  // order checked below would be lost.
  auto body = nlohmann::ordered_json::parse(events[0].body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("area", "province", "city", "store_number", "store_name", "model",
                                "capacity", "color", "sku", "detected_at"));
  EXPECT_EQ(body["store_number"], "R683");
  EXPECT_EQ(body["sku"], "MG8J4CH/A");
  // The target carries the single title "iPhone 18 Pro 256GB 深蓝色"; the report must hold its three
  // pieces apart, and the city 上海 matches the front of the store label "上海-环球港".
  EXPECT_EQ(body["model"], "iPhone 18 Pro");
  EXPECT_EQ(body["capacity"], "256GB");
  EXPECT_EQ(body["color"], "深蓝色");
  EXPECT_EQ(body["city"], "上海");
  // The time must end in the UTC mark even though the program runs with TZ=Asia/Shanghai.
  EXPECT_TRUE(endsWith(body["detected_at"].get<std::string>(), "Z"));

  // If xdg-open was never called there is no file, openedURL stays empty and the comparison fails.
  std::ifstream openedFile(opened);
  std::string openedURL;
  std::getline(openedFile, openedURL);
  EXPECT_EQ(openedURL, site.cnBase() + "/shop/bag");
}

}  // namespace
}  // namespace tingchao
