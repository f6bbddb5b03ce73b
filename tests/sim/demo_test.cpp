// What a newcomer sees, end to end: scripts/demo.sh --headless starts the
// store simulator and the program; through the headless contract the catalog
// refresh merges the simulator's changes, a watch list of every store of one
// city starts monitoring with the production pacing, an alert follows within
// two and a half minutes, and SIGTERM stops everything the script started.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "tests/fakes/test_env.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/headless.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

TEST(Demo, RefreshWatchACityAndGetAnAlertThenStopEverything) {
  fakes::TempDir dir;
  // Opening the bag goes to a stand-in that only records the address.
  const std::string bin = dir.str() + "/bin";
  support::writeTextFile(bin + "/xdg-open",
                         "#!/bin/sh\necho \"$1\" >> '" + dir.str() + "/opened.txt'\n", 0755);

  const std::vector<std::string> env = {
      "PATH=" + bin + ":/usr/local/bin:/usr/bin:/bin",
      "HOME=" + dir.str(),
      "TMPDIR=" + dir.str(),
      "TZ=Asia/Shanghai",
      "TINGCHAO_BUILD_DIR=" TINGCHAO_BUILD_DIR,
      "TINGCHAO_DEMO_BUILD=0",
      "TINGCHAO_SIM_SEED=11",
  };
  // The script runs in a process group of its own, so that nothing it
  // starts outlives the test.
  support::ChildProcess demo({TINGCHAO_DEMO_SCRIPT, "--headless"}, env,
                             {.captureErrors = false, .ownProcessGroup = true});
  const std::string line = demo.waitForLine("listening http://127.0.0.1:", 60s);
  ASSERT_FALSE(line.empty()) << demo.output();
  // It is the last line on standard output.
  EXPECT_TRUE(endsWith(demo.output(), line + "\n")) << demo.output();
  const auto at = support::parseListening(line);
  ASSERT_TRUE(at) << line;
  const int port = at->port;
  const support::Bridge bridge(port, at->token, 120s);

  Json refreshed = bridge.call("RefreshCatalog", R"(["cn"])");
  ASSERT_TRUE(refreshed.contains("result")) << dumpJson(refreshed);
  const Json& catalog = refreshed["result"];
  std::vector<std::string> shanghai;
  bool renamed = false;
  for (const Json& s : catalog["stores"]) {
    if (s["City"] == "上海") shanghai.push_back(s["StoreNumber"].get<std::string>());
    if (endsWith(s["CityStoreName"].get<std::string>(), "旗舰店")) renamed = true;
  }
  EXPECT_TRUE(renamed);
  EXPECT_NE(std::find(shanghai.begin(), shanghai.end(), "R801"), shanghai.end());
  bool newColour = false;
  for (const Json& p : catalog["products"]) newColour |= p["Code"] == "MFG13CH/A";
  EXPECT_TRUE(newColour);
  ASSERT_GE(shanghai.size(), 5u);

  Json added = bridge.call("AddTargets", dumpJson(Json::array({"cn", shanghai, "MFG13CH/A"})));
  ASSERT_EQ(added["result"], shanghai.size()) << dumpJson(added);
  Json started = bridge.call("Start");
  ASSERT_TRUE(started.contains("result")) << dumpJson(started);

  const Json state = bridge.waitForAlert(150s, 800ms);
  ASSERT_TRUE(state.is_object() && !state["alert"].is_null()) << dumpJson(state);
  EXPECT_EQ(state["alert"]["status"], "有货");
  EXPECT_EQ(state["phase"], "发现有货，已暂停");
  EXPECT_EQ(state["running"], false);

  const pid_t group = demo.pid();
  EXPECT_EQ(demo.stop(SIGTERM, 30s), 0);
  // Nothing the script started is left running.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(-group, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone);
  httplib::Client after("127.0.0.1", port);
  after.set_connection_timeout(1, 0);
  EXPECT_FALSE(after.Get("/"));
}

}  // namespace
}  // namespace tingchao
