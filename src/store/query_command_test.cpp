// `tingchao query` run as a separate process against the fake store site.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "tests/fakes/store_site.h"
#include "tests/fakes/test_env.h"

extern char** environ;

namespace tingchao {
namespace {

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Runs the program with `args`, the current environment plus `env`.
ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);

  std::vector<std::string> envText = env;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  std::vector<char*> argv, envp;
  std::string program = TINGCHAO_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> argsCopy = args;
  for (auto& a : argsCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  ProgramRun run;
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  std::thread errReader([&] { run.err = readAll(err[0]); });
  run.out = readAll(out[0]);
  errReader.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class QueryCommand : public ::testing::Test {
 protected:
  std::vector<std::string> siteEnv() const {
    return {"TINGCHAO_STORE_CN_BASE=" + site.cnBase(),
            "TINGCHAO_STORE_GLOBAL_BASE=" + site.globalBase()};
  }
  fakes::ConfigHome home;  // an empty configuration folder of its own
  fakes::StoreSite site;
};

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

  auto pickup = site.requests(fakes::kPickupRoute);
  ASSERT_EQ(pickup.size(), 1u);
  EXPECT_EQ(pickup[0].rawQuery,
            "pl=true&mts.0=regular&parts.0=MYEV3CH%2FA&mts.1=regular&parts.1=MYEW3CH%2FA"
            "&store=R683");
  // The settings file is never touched.
  EXPECT_FALSE(std::filesystem::exists(home.appDir()));
}

TEST_F(QueryCommand, DistrictAsksByLocationOnTheGlobalSite) {
  site.setStock("R079", "MYEV3J/A", "unavailable");
  ProgramRun r =
      runProgram({"query", "jp", "R079", "MYEV3J/A", "--district", "150-0001"}, siteEnv());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\":true,\"availability\":{\"R079.MYEV3J/A\":false}}\n");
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
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j, nlohmann::json::parse(R"({"ok":false,
      "error":"HTTP 429: Apple 库存接口暂不可用或受限，打开商品页不能解除该状态",
      "status":"触发风控，冷却中，稍后再尝试"})"));

  ProgramRun bad = runProgram({"query", "xx", "R1", "P"}, siteEnv());
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out,
            "{\"ok\":false,\"error\":\"unsupported area code: xx\",\"status\":\"查询失败\"}\n");

  ProgramRun usage = runProgram({"query", "cn", "R683"}, siteEnv());
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("usage: tingchao query"), std::string::npos);
}

}  // namespace
}  // namespace tingchao
