#include "store/statistics.h"

#include "base/text.h"
#include "base/url.h"
#include "net/http_client.h"
#include "net/limited_read.h"

namespace tingchao {
namespace {

constexpr const char* kStatsPath = "/iphone-stock/api/stats";
constexpr Duration kStatsTimeout = std::chrono::seconds(12);
constexpr size_t kStatsReadLimit = 2 * 1024 * 1024;

// Follows a body as it arrives and tells when its first JSON value is whole,
// without decoding it: brackets are counted outside strings. A value that is
// not an array or object ends at the first byte that cannot continue it.
class FirstValueEnd {
 public:
  bool complete(std::string_view text) {
    for (; pos_ < text.size() && !done_; ++pos_) step(text[pos_]);
    return done_;
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  void step(char c) {
    if (!started_) {
      if (isSpace(c)) return;
      started_ = true;
      if (c == '{' || c == '[') {
        depth_ = 1;
      } else if (c == '"') {
        inString_ = true;
        scalarString_ = true;
      } else {
        scalar_ = true;
      }
      return;
    }
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
        if (scalarString_) done_ = true;
      }
      return;
    }
    if (scalar_) {
      const bool continues = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                             (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
      if (!continues) done_ = true;
      return;
    }
    if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      if (--depth_ == 0) done_ = true;
    }
  }

  size_t pos_ = 0;
  bool started_ = false;
  bool done_ = false;
  bool inString_ = false;
  bool escaped_ = false;
  bool scalar_ = false;
  bool scalarString_ = false;
  int depth_ = 0;
};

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

  BoundedRead read;
  read.limit = kStatsReadLimit;
  read.wantBody = [](const HttpResponse& head) { return head.status == 200; };
  // Reading stops as soon as the first value is whole: what follows it is
  // ignored, also when it stalls or breaks off.
  FirstValueEnd valueEnd;
  bool valueWhole = false;
  read.enough = [&](std::string_view body) { return valueWhole = valueEnd.complete(body); };
  auto answer = sendReadingAtMost(ctx, client, request, read);
  if (!answer) return Error("统计暂时无法连接，请稍后刷新");
  const int statusCode = answer->head.status;
  if (statusCode != 200) return Error(format("统计服务返回 HTTP %d", statusCode));
  // A body that broke off before its first value was whole is no answer.
  if (answer->bodyError && !valueWhole) return Error("统计暂时无法连接，请稍后刷新");

  const std::string& body = answer->body;
  auto doc = parseJsonPrefix(body, 0);
  if (!doc || !doc->is_object()) return Error("统计数据格式无效");
  return std::move(*doc);
}

}  // namespace tingchao
