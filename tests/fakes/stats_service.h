// A fake of the maker's statistics service on 127.0.0.1: it records every
// observation POSTed to "/api/iphone-stock/events" (body and headers) and
// answers "/iphone-stock/api/stats" with a statistics document. Both paths
// can be scripted with statuses, redirects, bodies and delays.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/scripted_server.h"

namespace tingchao::fakes {

inline constexpr const char* kStatsEventsPath = "/api/iphone-stock/events";
inline constexpr const char* kStatsQueryPath = "/iphone-stock/api/stats";

// A believable statistics document (two cities, a few products).
std::string sampleStatisticsDocument();

class StatsService {
 public:
  // Unscripted, events are answered 201 and queries with the sample document.
  StatsService();

  // "http://127.0.0.1:PORT": the statistics base of the Endpoints.
  std::string base() const { return server_->base(); }

  void scriptEvents(std::vector<ScriptedAnswer> answers);
  void scriptStats(std::vector<ScriptedAnswer> answers);
  // Answer used for every further statistics query.
  void setStatsAnswer(ScriptedAnswer answer);

  std::vector<ReceivedRequest> events() const { return server_->received(kStatsEventsPath); }
  std::vector<ReceivedRequest> statsQueries() const { return server_->received(kStatsQueryPath); }
  std::vector<ReceivedRequest> all() const { return server_->received(); }
  bool waitForEvents(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return server_->waitForRequests(kStatsEventsPath, n, timeout);
  }
  ScriptedServer& server() { return *server_; }

 private:
  std::unique_ptr<ScriptedServer> server_;
};

}  // namespace tingchao::fakes
