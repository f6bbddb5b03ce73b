// The statistics query of the maker's statistics service: daily statistics
// over every reported in-stock observation, handed to the page unchanged.
#pragma once

#include <map>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace tingchao {

// The query text for the page's filters: "date", "area", "model",
// "capacity", "color", "city" and "recent", those with a value only,
// ordered by name and form-encoded. Other names are ignored.
std::string statisticsQuery(const std::map<std::string, std::string>& filters);

// GET `statsBase` + "/iphone-stock/api/stats?" + query (12 s, redirects
// followed). The answer's first JSON value, read from at most 2 MiB, must be
// an object. Fails with one of three user-facing texts: no answer, a status
// other than 200, or a document that does not read.
Result<Json> fetchStockStatistics(const Context& ctx, const std::string& statsBase,
                                  const std::map<std::string, std::string>& filters,
                                  const std::string& caFile = {});

}  // namespace tingchao
