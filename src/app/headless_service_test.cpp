// The headless mode left running as a service: the address kept across
// restarts, --print-url, --start, and the systemd user unit.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/fakes/fake_logind.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/headless.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

// Removes what the calling session would bring in. Its own TINGCHAO_TOKEN or XDG_CONFIG_HOME, for
// example, would change the address or the folder under test.
std::vector<std::string> runEnv(const std::vector<std::string>& extra) {
  return support::environmentWith(
      extra,
      {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "DISPLAY", "WAYLAND_DISPLAY",
       "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME", "TINGCHAO_TOKEN"});
}

// A loopback port that was free a moment ago.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays 0 from the initialiser, which makes bind() pick a free one; getsockname() then
  // writes the chosen port back into `a`. The socket is closed before the return so that the
  // program can bind the port itself.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A file that cannot be examined gives 0, which fails a comparison with 0600 just as a wrong mode
// does. The mask drops the file type and keeps the permission bits.
unsigned fileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A private home for one test. Every run started with the same Home shares one configuration
// folder, which is how a restart finds the kept token and --print-url finds the running instance.
struct Home {
  support::TempDir dir;
  std::string config() const { return dir.str() + "/config"; }
  std::string app() const { return config() + "/Corvanto/Tingchao2"; }
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    extra.push_back("HOME=" + dir.str());
    extra.push_back("XDG_CONFIG_HOME=" + config());
    extra.push_back("XDG_CACHE_HOME=" + dir.str() + "/cache");
    extra.push_back("LANG=C");
    // Loopback only: the store site is a closed local port.
    extra.push_back("TINGCHAO_STORE_CN_BASE=http://127.0.0.1:9");
    extra.push_back("TINGCHAO_STORE_GLOBAL_BASE=http://127.0.0.1:9");
    extra.push_back("TINGCHAO_STATS_BASE=http://127.0.0.1:9");
    extra.push_back("TINGCHAO_RELEASE_API=http://127.0.0.1:9");
    return extra;
  }
};

// `tingchao --headless --print-url`: its status and standard output.
std::pair<int, std::string> printURL(const Home& home) {
  // Uses the same folder as the run under test but is given no token, so whatever token it prints
  // was read from the address file.
  support::ChildProcess run({TINGCHAO_BINARY, "--headless", "--print-url"}, runEnv(home.env()));
  int status = run.wait();
  return {status, run.restOfOutput()};
}

TEST(HeadlessService, TheAddressStaysTheSameAcrossRestartsAndPrintURLGivesIt) {
  Home home;
  // The port is part of the address, so it has to be fixed for the whole test. With port 0 the two
  // addresses could differ although the token was kept.
  const std::string listen = "127.0.0.1:" + std::to_string(freePort());
  EXPECT_EQ(printURL(home).first, 1) << "nothing runs yet";

  std::string first;
  {
    support::ChildProcess run({TINGCHAO_BINARY, "--headless", "--listen", listen},
                              runEnv(home.env()));
    first = run.waitForLine("listening ", 20s);
    ASSERT_TRUE(support::parseListening(first)) << run.errors();
    auto [status, out] = printURL(home);
    EXPECT_EQ(status, 0);
    // `first` is the line without its end, while `out` is everything --print-url wrote, newline
    // included. Both must carry the same address.
    EXPECT_EQ("listening " + out, first + "\n");
    EXPECT_EQ(fileMode(home.app() + "/headless-token"), 0600u);
    EXPECT_EQ(fileMode(home.app() + "/headless-url"), 0600u);
    EXPECT_EQ(run.stop(SIGTERM), 0) << run.errors();
  }
  EXPECT_EQ(printURL(home).first, 1) << "the address went with the run";

  {
    support::ChildProcess again({TINGCHAO_BINARY, "--headless", "--listen", listen},
                                runEnv(home.env()));
    // Comparing the whole line covers host, port and token at once: the second run must have read
    // the token that the first one saved.
    EXPECT_EQ(again.waitForLine("listening ", 20s), first) << again.errors();
    EXPECT_EQ(again.stop(SIGTERM), 0);
  }
  // TINGCHAO_TOKEN wins, and leaves the kept token alone.
  const std::string kept = support::readTextFile(home.app() + "/headless-token");
  {
    support::ChildProcess fixed({TINGCHAO_BINARY, "--headless", "--listen", listen},
                                runEnv(home.env({"TINGCHAO_TOKEN=fixed"})));
    auto l = support::parseListening(fixed.waitForLine("listening ", 20s));
    ASSERT_TRUE(l) << fixed.errors();
    EXPECT_EQ(l->token, "fixed");
    // The printed address follows the token in use, not the one in the token file.
    EXPECT_EQ(printURL(home).second, "http://" + listen + "/?token=fixed\n");
    EXPECT_EQ(fixed.stop(SIGTERM), 0);
  }
  EXPECT_EQ(support::readTextFile(home.app() + "/headless-token"), kept);

  // A damaged token file is replaced by a good token.
  support::writeTextFile(home.app() + "/headless-token", "not a token\n", 0600);
  support::ChildProcess fresh({TINGCHAO_BINARY, "--headless", "--listen", listen},
                              runEnv(home.env()));
  auto l = support::parseListening(fresh.waitForLine("listening ", 20s));
  ASSERT_TRUE(l) << fresh.errors();
  // Together the two checks describe the form that isKeptToken() accepts, 32 lower-case hex
  // digits. The text planted above fails it by its length alone.
  EXPECT_EQ(l->token.size(), 32u) << l->token;
  EXPECT_EQ(l->token.find_first_not_of("0123456789abcdef"), std::string::npos) << l->token;
  EXPECT_EQ(support::readTextFile(home.app() + "/headless-token"), l->token + "\n");
  EXPECT_EQ(fresh.stop(SIGTERM), 0);
}

TEST(HeadlessService, StartBeginsMonitoringWhenTheListIsNotEmpty) {
  // The empty list is the counterpart: --start is given there too, but must neither begin
  // monitoring nor leave a line in the log.
  for (bool withTargets : {true, false}) {
    SCOPED_TRACE(withTargets ? "a watch list" : "an empty list");
    Home home;
    Json items = Json::array();
    if (withTargets) {
      items.push_back(support::chinaTarget("R484", "深圳-深圳益田假日广场", "MYEV3CH/A",
                                           "iPhone 16 128GB 黑色"));
    }
    Json doc = {{"items", items}, {"bark", ""}};
    // The settings have to be in place before the program starts, since --start acts on the list
    // loaded at launch.
    support::writeTextFile(home.app() + "/settings.json", dumpJson(doc), 0600);
    support::ChildProcess run({TINGCHAO_BINARY, "--headless", "--listen", "127.0.0.1:0", "--start"},
                              runEnv(home.env({"TINGCHAO_TOKEN=t"})));
    auto l = support::parseListening(run.waitForLine("listening ", 20s));
    ASSERT_TRUE(l) << run.errors();
    // The program prints its address only after the back end's startup has returned, so the state
    // is asked for at once, without polling.
    Json state = support::Bridge(l->port, "t").call("GetState")["result"];
    EXPECT_EQ(state["running"], withTargets) << dumpJson(state);
    const std::string log = dumpJson(state["logs"]);
    // One comparison serves both passes: the log mentions --start exactly when there were targets.
    EXPECT_EQ(log.find("--start") != std::string::npos, withTargets) << log;
    EXPECT_EQ(run.stop(SIGTERM), 0);
  }
}

// With "inhibitSleep" on, the running program holds logind's sleep lock
// while monitoring runs and releases it on a pause and at quit.
TEST(HeadlessService, TheSleepLockIsHeldWhileMonitoringRuns) {
  // Set up before the program, which asks for the lock while it starts.
  fakes::FakeLogind logind;
  Home home;
  Json doc = {{"items", Json::array({support::chinaTarget("R484", "深圳-深圳益田假日广场",
                                                          "MYEV3CH/A", "iPhone 16 128GB 黑色")})},
              {"bark", ""},
              {"inhibitSleep", true}};
  support::writeTextFile(home.app() + "/settings.json", dumpJson(doc), 0600);
  support::ChildProcess run({TINGCHAO_BINARY, "--headless", "--listen", "127.0.0.1:0", "--start"},
                            runEnv(home.env({"TINGCHAO_TOKEN=t"})));
  auto l = support::parseListening(run.waitForLine("listening ", 20s));
  ASSERT_TRUE(l) << run.errors();
  support::Bridge bridge(l->port, "t");
  auto calls = logind.calls();
  // Exactly one request is expected after the start. The assertion is fatal because the lines
  // below index the list.
  ASSERT_EQ(calls.size(), 1u) << run.errors();
  EXPECT_EQ(calls[0].what, "sleep");
  EXPECT_EQ(calls[0].mode, "block");
  EXPECT_FALSE(fakes::FakeLogind::released(calls[0], 0));
  bridge.call("Pause");
  EXPECT_TRUE(fakes::FakeLogind::released(calls[0], 5000));
  bridge.call("Start");
  // The list is fetched again because `calls` is a copy from before the pause. Resuming takes a
  // second lock, found at index 1, and does not revive the released one.
  calls = logind.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(fakes::FakeLogind::released(calls[1], 0));
  EXPECT_EQ(run.stop(SIGTERM), 0);
  // Quitting while monitoring still runs must release the lock as well, without a pause first.
  EXPECT_TRUE(fakes::FakeLogind::released(calls[1], 5000));
}

TEST(HeadlessService, TheUserUnitRunsTheHeadlessModeOnLoopbackAndVerifies) {
  std::ifstream in(std::string(TINGCHAO_SOURCE_DIR) + "/packaging/tingchao-headless.service");
  std::stringstream text;
  text << in.rdbuf();
  const std::string unit = text.str();
  // The newlines at both ends make this a match of the whole line, so a commented-out entry or one
  // with further options does not pass.
  EXPECT_NE(unit.find("\nExecStart=/usr/bin/tingchao --headless --listen 127.0.0.1:8790 --start\n"),
            std::string::npos);
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
  EXPECT_NE(unit.find("\nStandardOutput=journal\n"), std::string::npos);
  EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos);

  // The checks of the text above need no tool and have already run; only the verification is
  // skipped.
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  support::TempDir dir;
  const std::string copy = dir.str() + "/tingchao-headless.service";
  std::string here = unit;
  // 17 is the length of "/usr/bin/tingchao". The path is swapped for the built binary because
  // systemd-analyze also complains about a command that does not exist, and the package need not
  // be installed where the test runs.
  here.replace(here.find("/usr/bin/tingchao"), 17, TINGCHAO_BINARY);
  support::writeTextFile(copy, here);
  // The copy keeps the .service ending, from which systemd tells the type of the unit. --man=no
  // leaves out the check that the manual pages named in the unit exist.
  support::ChildProcess verify({"/usr/bin/systemd-analyze", "verify", "--man=no", copy},
                               support::environmentWith());
  EXPECT_EQ(verify.wait(), 0) << verify.errors() << verify.restOfOutput();
}

}  // namespace
}  // namespace tingchao
