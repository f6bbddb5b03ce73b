// The pickup query: one GET of the area's pickup endpoint for every product
// watched at one store, through the area's session, read into availability.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/endpoints.h"
#include "base/error.h"
#include "base/sync.h"
#include "site/records.h"
#include "store/pickup_parse.h"
#include "store/pickup_session.h"

namespace tingchao {

// "store=<number>" or "location=<postal code>" for the pickup query: `jp`
// always asks by location (also an empty one), `cn` by location when the
// district is a six-digit postal code, everything else by store number.
std::string pickupLocationQuery(std::string_view areaCode, std::string_view storeNumber,
                                std::string_view district);

// "<site base>/shop/retail/pickup-message?<query>", or the unsupported-area error.
Result<std::string> pickupMessagesURL(const Endpoints& endpoints, std::string_view areaCode,
                                      std::string_view query);

// The query string of a pickup request for `products` at `store` in `areaCode`.
std::string pickupQueryString(std::string_view areaCode, const Store& store,
                              const std::vector<Product>& products);

// The stock query with its per-area sessions. One instance serves the whole
// process and must outlive every caller of its methods. Thread-safe: calls of
// one area run one exchange at a time, areas do not block each other.
class PickupService {
 public:
  PickupService(Endpoints endpoints, Clock& clock, PickupSessionOptions options = {});
  PickupService(const PickupService&) = delete;
  PickupService& operator=(const PickupService&) = delete;

  // Asks whether each product can be picked up at the store. The map holds
  // every store and part the answer lists ("R683.MYEV3CH/A" -> true). Gives
  // up at once when the context is cancelled.
  Result<PickupAvailability> QueryRetailPickup(const Context& ctx, const Area& area,
                                               const Store& store,
                                               const std::vector<Product>& products);

  // One exchange for a built address: the random 100-499 ms wait, the
  // session exchange, then classification and parsing of the answer.
  Result<PickupAvailability> getSkuByLinkContext(const Area& area, const Context& ctx,
                                                 const std::string& url);

  pickupSession& sessionForArea(const std::string& areaCode) {
    return sessions_.sessionForArea(areaCode);
  }
  const Endpoints& endpoints() const { return endpoints_; }

 private:
  Duration randomWait();

  const Endpoints endpoints_;
  Clock& clock_;
  pickupSessions sessions_;
  Mutex randomMu_;
  std::mt19937 random_ GUARDED_BY(randomMu_);
};

}  // namespace tingchao
