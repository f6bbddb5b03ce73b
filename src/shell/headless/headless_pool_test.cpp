// The page's poll is answered while slow calls wait on the network.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "shell/bridge.h"
#include "shell/headless/headless_server.h"
#include "tests/fakes/scripted_server.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

TEST(HeadlessPool, GetStateAnswersWhileTwelveCallsWaitOnAStalledServer) {
  // A statistics service that holds every answer until it is torn down.
  auto service = std::make_unique<httplib::Server>();
  // Sixteen threads leave room for all twelve held requests; with fewer than twelve, the service
  // itself would keep some from arriving and the wait below would fail.
  service->new_task_queue = [] { return new httplib::ThreadPool(16); };
  auto stalled = std::make_unique<fakes::ScriptedServer>(std::move(service), "http");
  // The 600 s hold is far beyond the 10 s wait and the 5 s limit on GetState, so no slow answer
  // goes out by itself during the measurement.
  stalled->setDefault(fakes::ScriptedAnswer{200, "{}", "application/json", "", 600s});
  const std::string slowAddress = stalled->base() + "/iphone-stock/api/stats?";

  Bridge bridge;
  bridge.bind("GetStockStatistics", [&]() -> Result<int> {
    HttpClient client;
    auto r = client.send(Context::background(), HttpRequest{"GET", slowAddress});
    if (!r) return r.error();
    return r->status;
  });
  bridge.bind("GetState", [] { return Json{{"running", false}}; });

  HeadlessOptions options;
  // Twelve slow calls are four more than the eight starting threads, so they pass only if the
  // server adds threads.
  options.token = kToken;  // eight threads to start with, as in the product
  HeadlessServer server(bridge, options);
  ASSERT_TRUE(server.bind().ok());
  std::thread serving([&] { (void)server.serve(); });

  auto post = [&](const std::string& method, std::chrono::seconds timeout) {
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(timeout);
    return c.Post("/api/call/" + method, {{"X-Tingchao-Token", kToken}}, "[]", "application/json");
  };
  std::vector<std::thread> slow;
  for (int i = 0; i < 12; ++i) {
    slow.emplace_back([&] { (void)post("GetStockStatistics", 60s); });
  }
  // The measurement means something only once all twelve calls are held at the service, so this
  // wait comes before the clock starts.
  EXPECT_TRUE(stalled->waitForRequests("", 12, 10s)) << "not every slow call got a thread";

  auto start = std::chrono::steady_clock::now();
  auto state = post("GetState", 5s);
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(state) << "GetState queued behind the slow calls";
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(state->body, R"({"result":{"running":false}})");
  RecordProperty("GetStateMicroseconds", std::to_string(took.count()));

  // This has to come before the joins: each slow thread sits in its POST until the service answers
  // or its 60 s read timeout ends.
  stalled.reset();  // the held answers go out now
  for (auto& t : slow) t.join();
  // serve() runs on its own thread until stop(), so the join must follow it.
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace tingchao
