// `tingchao query` run as a separate process against the fake store site.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/fakes/store_site.h"
#include "tests/fakes/test_env.h"
#include "tests/support/child_process.h"

namespace tingchao {
namespace {

// What one finished run left behind; exitCode stays -1 until wait has returned.
struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args`, the current environment plus `env`.
ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // The program's own path comes first, as argv[0], and the test's arguments follow it.
  std::vector<std::string> argv = {TINGCHAO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  support::ChildProcess program(argv, support::environmentWith(env));
  ProgramRun run;
  run.exitCode = program.wait(std::chrono::seconds(60));
  run.out = program.restOfOutput();
  run.err = program.errors();
  return run;
}

// Each test gets a fresh folder and a fresh fake site. siteEnv has to be passed to every run,
// since it is what points both store addresses of the child process at the fake.
class QueryCommand : public ::testing::Test {
 protected:
  std::vector<std::string> siteEnv() const {
    return {"TINGCHAO_STORE_CN_BASE=" + site.cnBase(),
            "TINGCHAO_STORE_GLOBAL_BASE=" + site.globalBase()};
  }
  fakes::ConfigHome home;  // an empty configuration folder of its own
  fakes::StoreSite site;
};

// Only the first part is put in stock; the second has no stock set and must come out as false
// rather than be left out of the answer.
TEST_F(QueryCommand, PrintsTheAvailability) {
  site.setStock("R683", "MYEV3CH/A", "available");
  ProgramRun r = runProgram({"query", "cn", "R683", "MYEV3CH/A", "MYEW3CH/A"}, siteEnv());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"ok\":true,\"availability\":{\"R683.MYEV3CH/A\":true,\"R683.MYEW3CH/A\":false}}\n");
  // Diagnostics stay on standard error.
  EXPECT_NE(r.err.find("200 OK " + site.cnBase() + "/shop/retail/pickup-message?"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("✅ Store R683 Product MYEV3CH/A: IN STOCK"), std::string::npos);

  // Two parts share a single request: each gets its own index in the query, and the slash in a
  // part number is sent as %2F.
  auto pickup = site.requests(fakes::kPickupRoute);
  ASSERT_EQ(pickup.size(), 1u);
  EXPECT_EQ(pickup[0].rawQuery,
            "pl=true&mts.0=regular&parts.0=MYEV3CH%2FA&mts.1=regular&parts.1=MYEW3CH%2FA"
            "&store=R683");
  // The settings file is never touched.
  EXPECT_FALSE(std::filesystem::exists(home.appDir()));
}

// With a district the query carries location and no store parameter, and the path starts with the
// area, here /jp. A part that is unavailable is still a successful query, so the exit code is 0.
TEST_F(QueryCommand, DistrictAsksByLocationOnTheGlobalSite) {
  site.setStock("R224", "MYEV3J/A", "unavailable");
  ProgramRun r =
      runProgram({"query", "jp", "R224", "MYEV3J/A", "--district", "150-0001"}, siteEnv());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\":true,\"availability\":{\"R224.MYEV3J/A\":false}}\n");
  auto pickup = site.requests(fakes::kPickupRoute);
  ASSERT_EQ(pickup.size(), 1u);
  EXPECT_EQ(pickup[0].path, "/jp/shop/retail/pickup-message");
  EXPECT_EQ(pickup[0].rawQuery,
            "pl=true&mts.0=regular&parts.0=MYEV3J%2FA&location=150-0001&cppart=UNLOCKED_JP");
}

TEST_F(QueryCommand, FailuresPrintTheErrorAndItsStatus) {
  site.setPickup("R683", fakes::SiteAnswer::json("{}", 429));
  ProgramRun r = runProgram({"query", "cn", "R683", "MYEV3CH/A"}, siteEnv());
  EXPECT_EQ(r.exitCode, 1);
  // Compared as parsed JSON, so spacing and member order do not matter here.
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j, nlohmann::json::parse(R"({"ok":false,
      "error":"HTTP 429: Apple 库存接口暂不可用或受限，打开商品页不能解除该状态",
      "status":"触发风控，冷却中，稍后再尝试"})"));

  // An unknown area also exits with 1, but with the general failure status instead of the
  // cooling-down one.
  ProgramRun bad = runProgram({"query", "xx", "R1", "P"}, siteEnv());
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out,
            "{\"ok\":false,\"error\":\"unsupported area code: xx\",\"status\":\"查询失败\"}\n");

  // A missing part number is a usage error: exit code 2, with the help on standard error and
  // nothing on standard output for a caller to parse.
  ProgramRun usage = runProgram({"query", "cn", "R683"}, siteEnv());
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("usage: tingchao query"), std::string::npos);
}

}  // namespace
}  // namespace tingchao
