// In-stock observations reported to the maker's statistics service: one
// record per alert the user has seen. Reporting is best effort; its outcome
// is never shown or logged.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "site/records.h"

namespace tingchao {

class HttpClient;

// The wire record, sent as a compact JSON object with its members in this
// order, each a string.
struct StockObservation {
  std::string Area;         // "area"
  std::string Province;     // "province"
  std::string City;         // "city"
  std::string StoreNumber;  // "store_number"
  std::string StoreName;    // "store_name"
  std::string Model;        // "model"
  std::string Capacity;     // "capacity"
  std::string Color;        // "color"
  std::string SKU;          // "sku"
  std::string DetectedAt;   // "detected_at": UTC, "2026-09-10T03:04:05Z"
  bool operator==(const StockObservation&) const = default;
};

Json toJson(const StockObservation& o);

// Model, capacity and colour split back out of a product title
// ("iPhone 16 128GB 黑色"); all three empty when the title has no capacity.
struct TitleParts {
  std::string Model;
  std::string Capacity;
  std::string Color;
};
TitleParts splitProductTitle(const std::string& title);

StockObservation newStockObservation(const std::string& areaCode, TimePoint detectedAt,
                                     const Store& store, const Product& product);

// Where and how reports are sent.
struct StockReportOptions {
  std::string statsBase;  // scheme and host of the statistics service
  Clock* clock = &Clock::system();
  std::string caFile;  // extra CA bundle (tests only)
};

// One POST of `obs` to `statsBase` + "/api/iphone-stock/events". Fails without
// any traffic when the model, capacity, colour, SKU or store number is empty.
Status sendStockObservation(const Context& ctx, HttpClient& client, const std::string& statsBase,
                            const StockObservation& obs);

// At most two attempts within 8 s, 3 s each, 1 s apart; redirects are not
// followed. The outcome is dropped.
void reportStockObservation(const Context& ctx, const StockReportOptions& options,
                            const StockObservation& obs);

// Builds the observation of one seen alert and reports it; returns when the
// report has finished or given up.
void ReportPublicStock(const Context& ctx, const StockReportOptions& options,
                       const std::string& areaCode, TimePoint detectedAt, const Store& store,
                       const Product& product);

}  // namespace tingchao
