/*
 * Answers the two statistics paths from one scripted HTTP server. The constructor gives each path
 * a fallback answer, and the script functions hand answers for the same paths to the same server,
 * so no answer is chosen here. The accessors in the header read the received requests back from
 * that server.
 */
#include "tests/fakes/stats_service.h"

#include <httplib.h>

namespace tingchao::fakes {

// The figures agree with one another and must be changed together: total 3 is 2 + 1 over the
// products and over the cities, and hourly has 24 slots whose indexes 10 and 11 match the last_at
// times 10:31 and 11:02. hourly_products uses the same 24 positions.
std::string sampleStatisticsDocument() {
  return R"({"total":3,"city_count":2,)"
         R"("hourly":[0,0,0,0,0,0,0,0,0,0,2,1,0,0,0,0,0,0,0,0,0,0,0,0],)"
         R"("hourly_products":[[],[],[],[],[],[],[],[],[],[],)"
         R"([{"model":"iPhone 18 Pro","color":"深蓝色","capacity":"256GB","count":2}],)"
         R"([{"model":"iPhone 16","color":"黑色","capacity":"128GB","count":1}],)"
         R"([],[],[],[],[],[],[],[],[],[],[],[]],)"
         R"("products":[{"model":"iPhone 18 Pro","color":"深蓝色","capacity":"256GB","count":2},)"
         R"({"model":"iPhone 16","color":"黑色","capacity":"128GB","count":1}],)"
         R"("cities":[{"area":"cn","city":"上海","stores":1,"count":2,"last_at":"2026-09-20T10:31:00+08:00",)"
         R"("products":[{"model":"iPhone 18 Pro","color":"深蓝色","capacity":"256GB","count":2,)"
         R"("stores":["上海-环球港"],"last_at":"2026-09-20T10:31:00+08:00"}]},)"
         R"({"area":"cn","city":"北京","stores":1,"count":1,"last_at":"2026-09-20T11:02:00+08:00",)"
         R"("products":[{"model":"iPhone 16","color":"黑色","capacity":"128GB","count":1,)"
         R"("stores":["北京-三里屯"],"last_at":"2026-09-20T11:02:00+08:00"}]}],)"
         R"("latest_at":"2026-09-20T11:02:00+08:00",)"
         R"("options":{"model":["iPhone 16","iPhone 18 Pro"],"area":["cn"],)"
         R"("color":["深蓝色","黑色"],"capacity":["128GB","256GB"]}})";
}

StatsService::StatsService()
    : server_(std::make_unique<ScriptedServer>(std::make_unique<httplib::Server>(), "http")) {
  server_->setFallback(kStatsEventsPath, ScriptedAnswer{201, R"({"ok":true})"});
  server_->setFallback(kStatsQueryPath, ScriptedAnswer{200, sampleStatisticsDocument()});
}

void StatsService::scriptEvents(std::vector<ScriptedAnswer> answers) {
  server_->script(kStatsEventsPath, std::move(answers));
}

void StatsService::scriptStats(std::vector<ScriptedAnswer> answers) {
  server_->script(kStatsQueryPath, std::move(answers));
}

void StatsService::setStatsAnswer(ScriptedAnswer answer) {
  server_->setFallback(kStatsQueryPath, std::move(answer));
}

}  // namespace tingchao::fakes
