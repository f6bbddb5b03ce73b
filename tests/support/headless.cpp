/*
 * Reads the line a headless program prints once it listens, then talks to that program over
 * loopback HTTP. The port and token taken from the line are what a Bridge needs for its calls, and
 * waitForAlert is a polling loop over call. Failures come back as JSON values or empty results, so
 * a test can compare them directly.
 */
#include "tests/support/headless.h"

#include <httplib.h>

#include <cstdlib>
#include <thread>

namespace tingchao::support {

namespace {

constexpr std::string_view kListening = "listening http://127.0.0.1:";

}  // namespace

int listeningPort(const std::string& line) {
  if (!line.starts_with(kListening)) return 0;
  // atoi stops at the first non-digit, so "8123/?token=abc" gives 8123 and an absent port gives 0.
  return std::atoi(line.c_str() + kListening.size());
}

std::optional<Listening> parseListening(const std::string& line) {
  if (!line.starts_with(kListening)) return std::nullopt;
  size_t slash = line.find("/?token=", kListening.size());
  if (slash == std::string::npos || slash == kListening.size()) return std::nullopt;
  std::string port = line.substr(kListening.size(), slash - kListening.size());
  // Stricter than listeningPort: stoi would read "8x" as 8, so a non-digit rejects the line.
  if (port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // 8 is the length of "/?token=".
  Listening at{std::stoi(port), line.substr(slash + 8)};
  if (at.port <= 0 || at.token.empty()) return std::nullopt;
  return at;
}

Json Bridge::call(const std::string& method, const std::string& args) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(static_cast<time_t>(readTimeout_.count()), 0);
  httplib::Headers headers = {{"X-Tingchao-Token", token_}};
  auto res = client.Post(("/api/call/" + method).c_str(), headers, args, "application/json");
  if (!res) return Json{{"error", "no answer"}};
  auto doc = parseJson(res->body);
  return doc ? *doc : Json{{"error", res->body}};
}

Json Bridge::waitForAlert(std::chrono::milliseconds within, std::chrono::milliseconds every) const {
  Json state;
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    state = call("GetState")["result"];
    // The object check comes first, so an error answer, which carries no state, is asked again.
    if (state.is_object() && !state["alert"].is_null()) break;
    std::this_thread::sleep_for(every);
  }
  return state;
}

Json chinaTarget(const std::string& store, const std::string& storeName, const std::string& part,
                 const std::string& title) {
  // The province is the text before the first hyphen: "上海-环球港" gives "上海", and a name without one
  // is used whole.
  return Json{{"id", "cn:" + store + ":" + part},
              {"area", {{"Title", "中国大陆"}, {"Locale", "zh_CN"}, {"ShortCode", "cn"}}},
              {"store",
               {{"StoreNumber", store},
                {"CityStoreName", storeName},
                {"Province", storeName.substr(0, storeName.find('-'))},
                {"City", ""},
                {"District", ""}}},
              {"product",
               {{"Title", title}, {"Type", "iphone18pro"}, {"Code", part}, {"PurchasePath", ""}}},
              {"status", "等待"},
              {"checkedAt", ""},
              {"detail", ""}};
}

}  // namespace tingchao::support
