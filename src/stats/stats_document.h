// The statistics document: the query's filters read from the request, and
// the answer built from the rows the storage returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "stats/storage.h"

namespace tingchao::stats {

// The query's parameters: "date" (a Beijing calendar day, default today
// there), "area", "model", "capacity", "color", "city" and "recent" ("1" for
// the last 60 minutes before now, only with today's date; "" or "0" for the
// whole day). Texts are normalised as the reports' are (record.h). `param`
// returns a parameter's value, empty when absent. Fails with a short reason
// on a malformed value.
Result<StatsSelection> parseStatsQuery(const std::function<std::string(std::string_view)>& param,
                                       int64_t now);

// The document's ranked lists are cut to their first entries, so that it
// stays under 512 KiB whatever the reports hold (texts of at most 64 bytes);
// the totals beside them count everything.
inline constexpr size_t kTopProducts = 50;      // "products"
inline constexpr size_t kTopHourProducts = 10;  // each hour of "hourly_products"
inline constexpr size_t kTopCities = 40;        // "cities"
inline constexpr size_t kTopCityProducts = 8;   // a city's "products"
inline constexpr size_t kTopStoreNames = 4;     // a city product's "stores"
inline constexpr size_t kTopOptions = 100;      // each list of "options"
inline constexpr size_t kMaxDocumentBytes = 512 * 1024;

// The document as JSON text:
//   total, city_count, product_count (all of them), hourly (24 numbers,
//   Beijing hours), hourly_products, products, cities (busiest first, then
//   newest; each with product_count, each product with store_count),
//   latest_at (never after `now`), options.
// Products are ordered by count, then model, colour and capacity. Each list
// of options holds the values that the other filters of `filter` leave (the
// most reported ones when there are more), ordered by model and colour
// text, area in the table's order and capacity by size.
std::string buildStatsDocument(const StatsRows& rows, const StatsFilter& filter = {},
                               std::optional<int64_t> now = std::nullopt);

}  // namespace tingchao::stats
