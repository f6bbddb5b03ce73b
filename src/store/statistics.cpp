#include "store/statistics.h"

#include "base/text.h"
#include "base/url.h"
#include "net/http_client.h"

namespace tingchao {
namespace {

constexpr const char* kStatsPath = "/iphone-stock/api/stats";
constexpr Duration kStatsTimeout = std::chrono::seconds(12);
constexpr size_t kStatsReadLimit = 2 * 1024 * 1024;

// Ends a transfer on purpose: the status is known to be a failure, or the
// read limit is reached.
constexpr ErrorKind errStopReading{"statistics answer read"};

}  // namespace

std::string statisticsQuery(const std::map<std::string, std::string>& filters) {
  // std::map keeps the names in ascending order, which is the wire order.
  static const char* const kNames[] = {"date",  "area", "model", "capacity",
                                       "color", "city", "recent"};
  std::map<std::string, std::string> chosen;
  for (const char* name : kNames) {
    auto it = filters.find(name);
    if (it != filters.end() && !it->second.empty()) chosen.emplace(name, it->second);
  }
  std::string query;
  for (const auto& [name, value] : chosen) {
    if (!query.empty()) query += '&';
    query += name + "=" + queryEscape(value);
  }
  return query;
}

Result<Json> fetchStockStatistics(const Context& ctx, const std::string& statsBase,
                                  const std::map<std::string, std::string>& filters,
                                  const std::string& caFile) {
  std::string base = statsBase;
  while (!base.empty() && base.back() == '/') base.pop_back();

  HttpClientOptions options;
  options.timeout = kStatsTimeout;
  options.followRedirects = true;
  options.caFile = caFile;
  HttpClient client(options);
  HttpRequest request;
  request.url = base + kStatsPath + "?" + statisticsQuery(filters);

  int statusCode = 0;
  std::string body;
  HttpStreamHandlers handlers;
  handlers.onHead = [&](const HttpResponse& head) {
    statusCode = head.status;
    if (statusCode != 200) return Status(Error(errStopReading, "status"));
    return Status{};
  };
  handlers.onData = [&](std::string_view chunk) {
    body.append(chunk.substr(0, kStatsReadLimit - body.size()));
    if (body.size() >= kStatsReadLimit) return Status(Error(errStopReading, "limit"));
    return Status{};
  };
  auto response = client.send(ctx, request, handlers);
  if (!response && !is(response.error(), errStopReading)) {
    return Error("统计暂时无法连接，请稍后刷新");
  }
  if (response) statusCode = response->status;
  if (statusCode != 200) return Error(format("统计服务返回 HTTP %d", statusCode));

  auto doc = parseJsonPrefix(body, 0);
  if (!doc || !doc->is_object()) return Error("统计数据格式无效");
  return std::move(*doc);
}

}  // namespace tingchao
