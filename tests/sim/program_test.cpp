// The tingchao-sim program: its start line, its help and its clean end.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <re2/re2.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace tingchao::sim {
namespace {

using namespace std::chrono_literals;

// The simulator with `args`, in this environment.
class SimRun : public support::ChildProcess {
 public:
  // The list is taken by value and moved on, so the binary's path can be put in front without
  // touching the caller's copy.
  explicit SimRun(std::vector<std::string> args)
      : ChildProcess(withBinary(std::move(args)), support::environmentWith()) {}

 private:
  // Static, since it prepares the arguments before the base class is constructed.
  static std::vector<std::string> withBinary(std::vector<std::string> args) {
    args.insert(args.begin(), TINGCHAO_SIM_BINARY);
    return args;
  }
};

TEST(SimulatorProgram, PrintsOneLineServesAndEndsCleanlyOnEitherSignal) {
  // A run ends with its signal, so each signal needs a new process.
  for (int sig : {SIGTERM, SIGINT}) {
    // No ports are given here; the three in use are read from the start line below.
    SimRun run({"--seed", "3", "--page-filler", "0"});
    ASSERT_GT(run.pid(), 0);
    // Reading stops once a line break has arrived, and FullMatch then has to cover all the text
    // read, so anything before or after the one line fails the match.
    const std::string line =
        run.readUntil([](const std::string& t) { return t.find('\n') != std::string::npos; }, 10s);
    int cnPort = 0, globalPort = 0, controlPort = 0;
    ASSERT_TRUE(RE2::FullMatch(line,
                               "listening CN=http://127\\.0\\.0\\.1:(\\d+) "
                               "GLOBAL=http://127\\.0\\.0\\.1:(\\d+) "
                               "CONTROL=http://127\\.0\\.0\\.1:(\\d+)\n",
                               &cnPort, &globalPort, &controlPort))
        << line;
    EXPECT_GT(globalPort, 0);

    httplib::Client control("127.0.0.1", controlPort);
    auto health = control.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    httplib::Client cn("127.0.0.1", cnPort);
    auto shop = cn.Get("/shop");
    ASSERT_TRUE(shop);
    EXPECT_EQ(shop->status, 200);

    EXPECT_EQ(run.stop(sig, 10s), 0) << sig;
  }
}

TEST(SimulatorProgram, HelpDocumentsTheControlInterfaceAndBadOptionsFail) {
  SimRun run({"--help"});
  // The condition never holds, so this reads until the output ends or ten seconds pass, which
  // collects the whole help text.
  const std::string help = run.readUntil([](const std::string&) { return false; }, 10s);
  EXPECT_EQ(run.wait(10s), 0);
  for (const char* word : {"--seed", "--cn-port", "POST /stock", "POST /throttle", "POST /free",
                           "POST /slow", "POST /pages", "POST /reset", "GET  /requests"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }

  // In turn: an option without its value, a chance above 1, a port above 65535 and an unknown
  // option. The first entry names its type so that the braced list has an element type; the others
  // convert to it.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--seed"},
                                       {"--stock-chance", "2"},
                                       {"--cn-port", "70000"},
                                       {"--launch", "1"}}) {
    SimRun r(bad);
    EXPECT_EQ(r.wait(10s), 2) << bad[0];
  }
}

}  // namespace
}  // namespace tingchao::sim
