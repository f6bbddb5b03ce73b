// Pickup answers: reading a full layout-1 answer (every store of an area,
// eight parts each) and the cost of exchanges over a reused connection.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/diag.h"
#include "base/json.h"
#include "net/http_client.h"
#include "store/pickup_parse.h"
#include "store/pickup_query.h"
#include "tests/fakes/store_site.h"
#include "tests/support/quiet_diag.h"

namespace tingchao {
namespace {

// Diagnostic lines are dropped: the benchmark measures the reading.
using support::QuietDiag;

// An answer shaped like the store's own: each store with its address, hours
// and a full pickup record per part, as the endpoint sends them.
std::string layoutOneAnswer(int stores, int parts) {
  // With 274 stores and 8 parts this makes 2192 pickup records, for stores R300 to R573 and parts
  // MY100CH/A to MY107CH/A.
  Json list = Json::array();
  for (int s = 0; s < stores; ++s) {
    std::string number = "R" + std::to_string(300 + s);
    Json availability = Json::object();
    for (int p = 0; p < parts; ++p) {
      std::string part = "MY" + std::to_string(100 + p) + "CH/A";
      // Eight consecutive sums hold one or two multiples of 7, so a store has one or two available
      // parts: store 0 has parts 0 and 7, store 1 only part 6.
      std::string display = (s + p) % 7 == 0 ? "available" : "unavailable";
      Json quote = "今天可取货";
      availability[part] = {{"storePickEligible", true},
                            {"pickupSearchQuote", quote},
                            {"partNumber", part},
                            {"purchaseOption", ""},
                            {"ctoOptions", ""},
                            {"pickupDisplay", display},
                            {"pickupType", "店内取货"},
                            {"messageTypes",
                             {{"compact",
                               {{"storeSearchEnabled", true},
                                {"storePickupLabel", "取货："},
                                {"storeSelectionEnabled", true},
                                {"storePickupQuote", quote},
                                {"storePickupLinkText", "查看其他零售店"},
                                {"storePickupProductTitle", "iPhone 18 Pro 256GB 深蓝色"}}},
                              {"regular",
                               {{"storeSearchEnabled", true},
                                {"storePickupLabel", "取货："},
                                {"storeSelectionEnabled", true},
                                {"storePickupQuote", quote},
                                {"storePickupLinkText", "查看其他零售店"},
                                {"storePickupProductTitle", "iPhone 18 Pro 256GB 深蓝色"}}}}}};
    }
    // The store's parts go in as one object keyed by part number, among address and opening-hour
    // fields that add to the size of the answer.
    list.push_back(
        {{"storeEmail", number + "@example.com"},
         {"storeName", "环球港"},
         {"reservationUrl", "https://example.invalid/retail/" + number},
         {"makeReservationUrl", "https://example.invalid/retail/" + number},
         {"state", "上海"},
         {"storeImageUrl", "https://example.invalid/images/" + number + ".png"},
         {"country", "CN"},
         {"city", "上海"},
         {"storeNumber", number},
         {"partsAvailability", availability},
         {"phoneNumber", "400-617-1224"},
         {"pickupTypeAvailabilityText", "店内取货"},
         {"address",
          {{"address", "Apple 环球港"},
           {"address3", nullptr},
           {"address2", "中山北路 3300 号"},
           {"postalCode", "200062"}}},
         {"hoursUrl", "https://example.invalid/retail/" + number},
         {"storeHours",
          {{"storeHoursText", "营业时间"},
           {"bopisPickupDays", "天"},
           {"bopisPickupHours", "时间"},
           {"hours", {{{"storeTimings", "10:00 - 22:00"}, {"storeDays", "周一至周日"}}}}}},
         {"storelatitude", 31.2328},
         {"storelongitude", 121.4109},
         {"storedistance", 0.0},
         {"storeDistanceWithUnit", "0.0 公里"},
         {"storeDistanceVoText", "0.0 公里，距离 200062"},
         {"storelistnumber", s + 1}});
  }
  return dumpJson(Json{{"head", {{"status", "200"}, {"data", Json::object()}}},
                       {"body", {{"stores", list}, {"overlayInitiatedFromWarmStart", true}}}});
}

// The answer is built once, before the loop, so the timing covers parseStockResponse and not the
// JSON writer.
void BM_ParseLayoutOne274x8(benchmark::State& state) {
  QuietDiag quiet;
  const std::string body = layoutOneAnswer(274, 8);
  const std::string url =
      "https://www.apple.com.cn/shop/retail/pickup-message?pl=true&location=200062";
  size_t entries = 0;
  for (auto _ : state) {
    auto r = parseStockResponse(body, url);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    // The input has 274 x 8 = 2192 store and part pairs, a figure to hold the entries counter
    // against.
    entries = r->size();
    benchmark::DoNotOptimize(r);
  }
  // The library wants the total over all iterations and divides it by the time itself to show
  // bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["answer_bytes"] = static_cast<double>(body.size());
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ParseLayoutOne274x8)->Unit(benchmark::kMillisecond);

// Ten exchanges of one area against the loopback store: one warm-up, ten
// pickup requests, and a single connection for all of them.
void BM_TenExchangesOneArea(benchmark::State& state) {
  QuietDiag quiet;
  fakes::StoreSite site;
  site.setStock("R683", "MYEV3CH/A", "available");
  ManualClock clock;
  clock.setAutoAdvance(true);  // the random waits pass at once
  int64_t connections = 0;
  for (auto _ : state) {
    // A new service for each iteration, so the connection count read after the ten queries does
    // not add up across iterations.
    PickupService service(site.endpoints(), clock);
    for (int i = 0; i < 10; ++i) {
      auto r = service.QueryRetailPickup(Context::background(), Area{"", "", "cn"},
                                         Store{"R683", "", "", "", ""},
                                         {Product{"", "", "MYEV3CH/A", ""}});
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
    }
    // Read while the service is still alive. Each iteration overwrites the value, so the counter
    // shows the last one; 1 means all ten queries shared a connection.
    connections = service.sessionForArea("cn").connectionsOpened();
  }
  state.counters["connections_per_10_exchanges"] = static_cast<double>(connections);
}
BENCHMARK(BM_TenExchangesOneArea)->Unit(benchmark::kMillisecond);

// Time from cancelling a request to its return, while the server sends
// nothing at all (a listening socket that never accepts). The goal is well
// under 50 ms; libcurl's progress callback alone would take about a second.
void BM_CancelSilentRequest(benchmark::State& state) {
  // The kernel completes connections to a listening socket even though accept() is never called,
  // so the client can connect and send, then waits for an answer that does not come.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel pick a free port; getsockname() then writes the
  // chosen one back for the URL below. The backlog of 64 has room for the 50 iterations at one
  // connection each.
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("cannot listen on loopback");
    return;
  }
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/silent";
  // The timeout is far longer than the 20 ms before the cancel, so it should not be what ends the
  // request.
  HttpClient client({.timeout = std::chrono::seconds(30)});
  for (auto _ : state) {
    auto [ctx, cancel] = Context::withCancel(Context::background());
    std::chrono::steady_clock::time_point cancelledAt;
    // cancel is copied by an init-capture because a structured binding cannot be captured by name
    // before C++20. cancelledAt is shared without a lock: it is read only after join().
    std::thread canceller([&, cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // The clock is read after the sleep and before cancel(), so the cost of the call itself
      // counts and the 20 ms do not.
      cancelledAt = std::chrono::steady_clock::now();
      cancel();
    });
    auto r = client.send(ctx, request);
    auto returnedAt = std::chrono::steady_clock::now();
    canceller.join();
    // A normal answer or an error of another kind would time something else, so either one ends
    // the run.
    if (r || !is(r.error(), errCanceled)) {
      state.SkipWithError("the request was not cancelled");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(returnedAt - cancelledAt).count());
  }
  ::close(fd);
}
// With manual time the library sees just the microseconds reported, not the 20 ms sleep; the fixed
// count keeps the real run near one second.
BENCHMARK(BM_CancelSilentRequest)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
}  // namespace tingchao
