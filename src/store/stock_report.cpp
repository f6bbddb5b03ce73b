/*
 * Turns a store and product seen in stock into a flat record and posts it as JSON to the
 * statistics service. ReportPublicStock builds the record with newStockObservation, which splits
 * the product title, and passes it to reportStockObservation. That function owns the HTTP client,
 * the overall deadline and the retry, while sendStockObservation makes a single attempt and tells
 * by its Status whether another is needed.
 */
#include "store/stock_report.h"

#include <re2/re2.h>

#include "base/text.h"
#include "base/timefmt.h"
#include "net/http_client.h"
#include "net/limited_read.h"

namespace tingchao {
namespace {

constexpr const char* kEventsPath = "/api/iphone-stock/events";
constexpr const char* kUserAgent = "RarizEderuVizidezi";
constexpr size_t kAnswerReadLimit = 4096;
// Leaves room for the worst case of two full attempts and the pause: 3 + 1 + 3 = 7 seconds.
constexpr Duration kReportDeadline = std::chrono::seconds(8);
constexpr Duration kAttemptTimeout = std::chrono::seconds(3);
constexpr Duration kRetryPause = std::chrono::seconds(1);
constexpr int kAttempts = 2;

// Strips all slashes at the end, so that joining with kEventsPath, which starts with one, gives a
// single slash.
std::string withoutTrailingSlash(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

Json toJson(const StockObservation& o) {
  return Json{{"area", o.Area},
              {"province", o.Province},
              {"city", o.City},
              {"store_number", o.StoreNumber},
              {"store_name", o.StoreName},
              {"model", o.Model},
              {"capacity", o.Capacity},
              {"color", o.Color},
              {"sku", o.SKU},
              {"detected_at", o.DetectedAt}};
}

TitleParts splitProductTitle(const std::string& title) {
  // The first group takes as little as it can, so the capacity is the first
  // size token that has text on both sides.
  static const RE2 pattern(R"(^(.+?)\s+(\d+(?:\.\d+)?(?:GB|TB|mm))\s+(.+)$)");
  // "iPhone 16 128GB 黑色" gives "iPhone 16", "128GB" and "黑色"; the 16 has no unit and stays in the
  // model. Without a match a fresh value is returned, so the parts are filled together or not at
  // all.
  TitleParts parts;
  if (!RE2::FullMatch(title, pattern, &parts.Model, &parts.Capacity, &parts.Color)) return {};
  return parts;
}

StockObservation newStockObservation(const std::string& areaCode, TimePoint detectedAt,
                                     const Store& store, const Product& product) {
  StockObservation o;
  o.Area = areaCode;
  o.Province = store.Province;
  o.City = store.City;
  // Falls back to the text before the first hyphen of the store name. Without a hyphen, find gives
  // npos and the whole name becomes the city.
  if (o.City.empty()) o.City = store.CityStoreName.substr(0, store.CityStoreName.find('-'));
  o.StoreNumber = store.StoreNumber;
  o.StoreName = store.CityStoreName;
  // A title that does not split leaves three empty fields, and sendStockObservation then refuses
  // the record.
  TitleParts parts = splitProductTitle(product.Title);
  o.Model = std::move(parts.Model);
  o.Capacity = std::move(parts.Capacity);
  o.Color = std::move(parts.Color);
  o.SKU = product.Code;
  o.DetectedAt = formatRFC3339UTC(detectedAt);
  return o;
}

Status sendStockObservation(const Context& ctx, HttpClient& client, const std::string& statsBase,
                            const StockObservation& obs) {
  // Area, province, city, store name and time are not checked and may be sent empty.
  if (obs.Model.empty() || obs.Capacity.empty() || obs.Color.empty() || obs.SKU.empty() ||
      obs.StoreNumber.empty()) {
    return Error("incomplete inventory observation");
  }
  HttpRequest request;
  request.method = "POST";
  request.url = withoutTrailingSlash(statsBase) + kEventsPath;
  request.headers = {{"Content-Type", "application/json"}, {"User-Agent", kUserAgent}};
  request.body = dumpJson(toJson(obs));

  BoundedRead read;
  read.limit = kAnswerReadLimit;
  read.keep = false;
  auto answer = sendReadingAtMost(ctx, client, request, read);
  if (!answer) return answer.error();
  // The status alone decides: a body that breaks off after it changes nothing.
  const int statusCode = answer->head.status;
  // A redirect that the client did not follow counts as a failure too.
  if (statusCode < 200 || statusCode > 299) {
    return Error(format("inventory endpoint status %d", statusCode));
  }
  return {};
}

void reportStockObservation(const Context& ctx, const StockReportOptions& options,
                            const StockObservation& obs) {
  // A null clock means the system clock.
  Clock& clock = options.clock ? *options.clock : Clock::system();
  // Derived from the caller's context, so one deadline spans both attempts and the pause between
  // them.
  auto [reportCtx, cancelReport] = Context::withTimeout(ctx, clock, kReportDeadline);
  HttpClientOptions clientOptions;
  clientOptions.timeout = kAttemptTimeout;
  clientOptions.followRedirects = false;
  clientOptions.caFile = options.caFile;
  HttpClient client(clientOptions);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The pause comes only before the second attempt, and a pause cut short by the deadline or by
    // the caller ends the loop.
    if (attempt > 0 && !sleepContext(reportCtx, clock, kRetryPause)) break;
    if (reportCtx.done()) break;
    // Success ends the loop; any error, whatever its kind, leads to the next attempt if one is
    // left.
    if (sendStockObservation(reportCtx, client, options.statsBase, obs)) break;
  }
  cancelReport();
}

// Runs in the caller's thread and can hold it for several seconds when the service is slow.
void ReportPublicStock(const Context& ctx, const StockReportOptions& options,
                       const std::string& areaCode, TimePoint detectedAt, const Store& store,
                       const Product& product) {
  reportStockObservation(ctx, options, newStockObservation(areaCode, detectedAt, store, product));
}

}  // namespace tingchao
