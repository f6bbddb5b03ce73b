// The statistics document: the query's filters read from the request, and
// the answer built from the rows the storage returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "stats/storage.h"

namespace tingchao::stats {

// The query's parameters: "date" (a Beijing calendar day, default today
// there), "area", "model", "capacity", "color", "city" and "recent" ("1" for
// the last 60 minutes before now, "" or "0" for the whole day). `param`
// returns a parameter's value, empty when absent. Fails with a short reason
// on a malformed value.
Result<StatsSelection> parseStatsQuery(const std::function<std::string(std::string_view)>& param,
                                       int64_t now);

// The document as JSON text:
//   total, city_count, hourly (24 numbers, Beijing hours), hourly_products,
//   products, cities (busiest first, then newest), latest_at, options.
// Products are ordered by count, then model, colour and capacity; options by
// model and colour text, area in the table's order and capacity by size.
std::string buildStatsDocument(const StatsRows& rows);

}  // namespace tingchao::stats
