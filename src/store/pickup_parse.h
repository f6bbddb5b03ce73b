// Reading one answer of the store's pickup endpoint, and the failure classes
// the monitoring loop acts on. Nothing here keeps state or talks to the
// network; the parser writes one diagnostic line per recorded part.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "site/status.h"

namespace tingchao {

// The store restricts its stock endpoint (403, 429, 503, or 541 with its
// page-not-found page): the store cools down.
inline constexpr ErrorKind errStockRestricted{
    "Apple 库存接口暂不可用或受限，打开商品页不能解除该状态"};
// The store demands browser verification (541 otherwise).
inline constexpr ErrorKind errBrowserVerification{"Apple Store requires browser verification"};

// Pickup availability keyed by store number "." part number.
using PickupAvailability = std::map<std::string, bool>;

// An error of that kind whose text is the kind's fixed message.
Error kindError(const ErrorKind& kind);

// The error kind an answer's status and body stand for, or null for none.
const ErrorKind* classifyStockHTTPResponse(int status, std::string_view body);

// Reads the body of a 200 answer to the request sent to `requestURL`. Fails
// with "stock endpoint returned invalid JSON" or "unknown stock response
// format: <first 200 bytes>"; an answer listing nothing is no error.
Result<PickupAvailability> parseStockResponse(std::string_view body, std::string_view requestURL);

// The target status of a failed query: throttled, verification or failed.
TargetStatus StockQueryFailure(const Error& err);
// Its text, as the query command prints it.
std::string StockQueryErrorStatus(const Error& err);

}  // namespace tingchao
