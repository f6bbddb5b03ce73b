/*
 * Turns an area, a store and a product list into one pickup request and its answer into
 * availability or an error. The query string is built first and joined to the area's site base, so
 * an unsupported area fails before any wait or request. A short random wait follows, then the
 * exchange through the area's session, then classification by status and body, and parsing only
 * for a 200. Concurrent calls share the random generator, which has its own lock.
 */
#include "store/pickup_query.h"

#include "base/diag.h"
#include "base/text.h"
#include "base/url.h"
#include "site/apple_urls.h"
#include "site/areas.h"

namespace tingchao {
namespace {

// Works on bytes and ASCII digits, so six full-width digits, 18 bytes in UTF-8, are not a postal
// code.
bool isPostalCode(std::string_view s) {
  if (s.size() != 6) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string pickupLocationQuery(std::string_view areaCode, std::string_view storeNumber,
                                std::string_view district) {
  const AreaRow* area = findAreaRow(areaCode);
  // An unknown area falls back to the store rule here. It is `pickupMessagesURL` that reports it
  // as an error.
  switch (area ? area->location : LocationRule::StoreNumber) {
    case LocationRule::District:
      return "location=" + queryEscape(district);
    case LocationRule::PostalCodeOrStore:
      // Six plain digits need no escaping. Any other district breaks out to the store number
      // below.
      if (isPostalCode(district)) return "location=" + std::string(district);
      break;
    case LocationRule::StoreNumber:
      break;
  }
  return "store=" + queryEscape(storeNumber);
}

Result<std::string> pickupMessagesURL(const Endpoints& endpoints, std::string_view areaCode,
                                      std::string_view query) {
  auto base = appleStoreBaseURL(endpoints, areaCode);
  if (!base) return base.error();
  // The query is inserted as it stands, so its values must already be escaped.
  return format("%s%s?%s", *base, kPickupMessagePath, query);
}

std::string pickupQueryString(std::string_view areaCode, const Store& store,
                              const std::vector<Product>& products) {
  std::string query = "pl=true";
  for (size_t i = 0; i < products.size(); ++i) {
    // The shared index pairs the two parameters of a product: the second one gives
    // "&mts.1=regular&parts.1=MYEW3LL%2FA".
    query += format("&mts.%d=regular&parts.%d=%s", i, i, queryEscape(products[i].Code));
  }
  query += "&" + pickupLocationQuery(areaCode, store.StoreNumber, store.District);
  if (const AreaRow* area = findAreaRow(areaCode); area && !area->cartPart.empty()) {
    query += "&cppart=" + std::string(area->cartPart);
  }
  return query;
}

// Members initialise in declaration order, so `sessions_` is built from the stored `endpoints_`.
// The parameter has been moved from by then.
PickupService::PickupService(Endpoints endpoints, Clock& clock, PickupSessionOptions options)
    : endpoints_(std::move(endpoints)),
      clock_(clock),
      sessions_(endpoints_, clock, std::move(options)),
      random_(std::random_device{}()) {}

// Both ends of the distribution are included, giving 100 to 499 ms. The lock is needed because
// areas query in parallel and the generator is not thread-safe.
Duration PickupService::randomWait() {
  MutexLock lock(randomMu_);
  std::uniform_int_distribution<int> extra(0, 399);
  return std::chrono::milliseconds(100 + extra(random_));
}

Result<PickupAvailability> PickupService::QueryRetailPickup(const Context& ctx, const Area& area,
                                                            const Store& store,
                                                            const std::vector<Product>& products) {
  std::string query = pickupQueryString(area.ShortCode, store, products);
  auto url = pickupMessagesURL(endpoints_, area.ShortCode, query);
  if (!url) return url.error();
  return getSkuByLinkContext(area, ctx, *url);
}

Result<PickupAvailability> PickupService::getSkuByLinkContext(const Area& area, const Context& ctx,
                                                              const std::string& url) {
  // The wait comes before the session is used. If it is cut short, the context's own error is
  // preferred, and the fallback carries `errCanceled` so that callers can still recognise a
  // cancellation.
  if (!sleepContext(ctx, clock_, randomWait())) {
    if (auto err = ctx.err()) return *err;
    return Error(errCanceled, "context canceled");
  }
  auto response = sessionForArea(area.ShortCode).doExchange(ctx, area.ShortCode, url);
  if (!response) return response.error();
  diag(response->statusLine() + " " + url);

  // This has to precede the plain status checks, or a 403 would become a general HTTP error.
  // Wrapping with %w keeps the kind for `StockQueryErrorStatus`.
  if (const ErrorKind* kind = classifyStockHTTPResponse(response->status, response->body)) {
    return wrapf("HTTP %d: %w", kindError(*kind), response->status);
  }
  if (response->status == 200) return parseStockResponse(response->body, url);
  return Error(format("stock endpoint returned HTTP %d", response->status));
}

}  // namespace tingchao
