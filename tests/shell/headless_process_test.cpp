// The headless contract as its users see it: the real program, started as a
// process, its one line on standard output, calls over loopback and a clean
// exit on SIGINT and SIGTERM.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/fakes/test_env.h"
#include "tests/support/child_process.h"
#include "tests/support/headless.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

// One run of the program with `args`, in this environment without a fixed
// token, plus `env`.
class Program : public support::ChildProcess {
 public:
  // The first argument of environmentWith adds variables and the second names the ones to leave
  // out. UsesTheFixedTokenAndStopsOnSigint passes TINGCHAO_TOKEN in both and expects its value to
  // reach the program, so additions must win over removals.
  explicit Program(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : ChildProcess(withBinary(args), support::environmentWith(env, {"TINGCHAO_TOKEN"})) {}

 private:
  // Static because it runs before the base class exists; it takes a copy, so the caller's list
  // stays as it was.
  static std::vector<std::string> withBinary(std::vector<std::string> args) {
    args.insert(args.begin(), TINGCHAO_BINARY);
    return args;
  }
};

class HeadlessProcessTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test gets its own home; the GetState
  // check below counts on an empty item list.
  fakes::ConfigHome home_;
};

TEST_F(HeadlessProcessTest, ServesTheContractAndStopsCleanlyOnSigterm) {
  // Port 0 lets the system pick a free port, so the real one has to be read from the listening
  // line.
  Program app({"--headless", "--listen", "127.0.0.1:0"});
  std::string line = app.readLine();
  auto at = support::parseListening(line);
  ASSERT_TRUE(at) << line << "\n" << app.errors();
  // With no token in the environment the program makes its own: 32 lowercase hexadecimal digits.
  EXPECT_EQ(at->token.size(), 32u);
  EXPECT_EQ(at->token.find_first_not_of("0123456789abcdef"), std::string::npos);

  httplib::Client client("127.0.0.1", at->port);
  client.set_read_timeout(10);
  httplib::Headers auth{{"X-Tingchao-Token", at->token}};

  auto state = client.Post("/api/call/GetState", auth, "[]", "application/json");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  // Both sides are parsed before they are compared, so the line break inside the expected text
  // does not matter.
  EXPECT_EQ(*parseJson(state->body), *parseJson(R"({"result":{"items":[],"running":false,
      "phase":"已暂停","nextAt":0,"barkConfigured":false,"logs":[],"alert":null}})"));

  // Each refused row spoils one thing in an otherwise valid call. The foreign host and origin rows
  // carry the right token and still expect 403, so a token alone must not be enough.
  struct Case {
    const char* name;
    const char* path;
    const char* body;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", "/api/call/GetState", "[]", {}, 401},
      {"unknown method", "/api/call/NoSuchMethod", "[]", auth, 404},
      {"body not an array", "/api/call/GetState", "{}", auth, 400},
      {"foreign host",
       "/api/call/GetState",
       "[]",
       {{"X-Tingchao-Token", at->token}, {"Host", "attacker.example:" + std::to_string(at->port)}},
       403},
      {"foreign origin",
       "/api/call/GetState",
       "[]",
       {{"X-Tingchao-Token", at->token}, {"Origin", "http://attacker.example"}},
       403},
      {"pause", "/api/call/Pause", "[]", auth, 200},
  };
  for (const auto& c : cases) {
    auto res = client.Post(c.path, c.headers, c.body, "application/json");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
  }

  // The page itself is fetched without the token header; only the calls under /api/call are tested
  // as needing it.
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("window, \"Desktop\""), std::string::npos);

  // The remaining output is read after the exit, so the check below covers the whole run, shutdown
  // included.
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.errors();
  // The listening line is the only thing on standard output.
  EXPECT_EQ(app.restOfOutput(), "");
}

TEST_F(HeadlessProcessTest, UsesTheFixedTokenAndStopsOnSigint) {
  // Here --listen and its value form one argument, joined by an equals sign; the test above passes
  // them as two. Both forms must work.
  Program app({"--headless", "--listen=127.0.0.1:0"}, {"TINGCHAO_TOKEN=fixed-token-for-tests"});
  std::string line = app.readLine();
  auto at = support::parseListening(line);
  ASSERT_TRUE(at) << line << "\n" << app.errors();
  EXPECT_EQ(at->token, "fixed-token-for-tests");
  httplib::Client client("127.0.0.1", at->port);
  auto res = client.Post("/api/call/GetState", {{"X-Tingchao-Token", "fixed-token-for-tests"}},
                         "[]", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(app.stop(SIGINT), 0) << app.errors();
}

TEST_F(HeadlessProcessTest, RefusesToListenBeyondLoopback) {
  // A wildcard address, a private network address, the IPv6 wildcard and a host name: all are
  // refused with status 2 before anything is printed on standard output.
  for (const char* address : {"0.0.0.0:0", "192.168.1.10:8080", "[::]:0", "example.com:80"}) {
    Program app({"--headless", "--listen", address});
    EXPECT_EQ(app.wait(), 2) << address;
    EXPECT_EQ(app.restOfOutput(), "") << address;
    EXPECT_NE(app.errors().find("127.0.0.1"), std::string::npos) << address;
  }
}

TEST_F(HeadlessProcessTest, ReportsAPortInUse) {
  // The holder must stay in scope until the program has exited, because it keeps the port taken.
  httplib::Server holder;
  int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  Program app({"--headless", "--listen", "127.0.0.1:" + std::to_string(port)});
  // Status 1, not 2: the address is acceptable and only the attempt to listen on it fails.
  EXPECT_EQ(app.wait(), 1);
  EXPECT_EQ(app.restOfOutput(), "");
  EXPECT_NE(app.errors().find(std::to_string(port)), std::string::npos) << app.errors();
}

}  // namespace
}  // namespace tingchao
