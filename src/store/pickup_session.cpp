/*
 * Talks to the store site on behalf of one area and hands out one such session per area code.
 * doExchange takes the session's lock, runs warmUp when the last visit is missing or too old, then
 * sends the pickup request with the address warmUp ended on as its Referer. warmedAt_ and referer_
 * carry the state from one exchange to the next, and a 403 or 541 clears warmedAt_, which sends
 * the following call through warmUp again.
 */
#include "store/pickup_session.h"

#include "base/text.h"
#include "net/limited_read.h"
#include "site/apple_urls.h"
#include "site/areas.h"
#include "store/pickup_parse.h"

namespace tingchao {

const char* const kPickupUserAgent = "Shorebell/2.0 (+https://github.com/corvanto/tingchao)";

std::string getAcceptLanguage(std::string_view areaCode) {
  const AreaRow* area = findAreaRow(areaCode);
  return area ? std::string(area->acceptLanguage) : std::string();
}

pickupSession::pickupSession(const Endpoints& endpoints, Clock& clock,
                             const PickupSessionOptions& options)
    : endpoints_(endpoints),
      clock_(clock),
      client(HttpClientOptions{.timeout = options.requestTimeout,
                               .followRedirects = true,
                               .cookies = true,
                               .caFile = options.caFile}) {}

// Waits for a running exchange to finish, because doExchange holds the same lock during its
// network traffic.
TimePoint pickupSession::warmedAt() const {
  MutexLock lock(mu);
  return warmedAt_;
}

std::string pickupSession::referer() const {
  MutexLock lock(mu);
  return referer_;
}

// Both fields are written only at the very end, so a failed visit keeps the earlier values and the
// next exchange tries to warm up again.
Status pickupSession::warmUp(const Context& ctx, const std::string& areaCode) {
  auto base = appleStoreBaseURL(endpoints_, areaCode);
  if (!base) return base.error();
  HttpRequest request;
  request.url = *base + std::string(kShopPath);
  request.headers = {{"User-Agent", kPickupUserAgent},
                     {"Accept-Language", getAcceptLanguage(areaCode)}};

  // Only the status and the final address are used, so the page's bytes are not kept.
  BoundedRead read;
  read.limit = kWarmupReadLimit;
  read.keep = false;
  auto sent = sendReadingAtMost(ctx, client, request, read);
  if (!sent) return wrapf("建立 Apple 商店会话失败：%w", sent.error());
  // The page was answered but its body broke off before the limit.
  if (sent->bodyError) return *sent->bodyError;
  const HttpResponse& answer = sent->head;
  if (answer.status != 200) {
    const ErrorKind* kind =
        answer.status == 541 ? &errStockRestricted : classifyStockHTTPResponse(answer.status, "");
    if (kind) return wrapf("建立 Apple 商店会话 HTTP %d：%w", kindError(*kind), answer.status);
    return Error(format("建立 Apple 商店会话：HTTP %d", answer.status));
  }
  referer_ = answer.finalUrl;
  warmedAt_ = clock_.now();
  return {};
}

Result<HttpResponse> pickupSession::doExchange(const Context& ctx, const std::string& areaCode,
                                               const std::string& url) {
  MutexLock lock(mu);
  // An area without a base address fails here, before any visit or request.
  if (auto base = appleStoreBaseURL(endpoints_, areaCode); !base) return base.error();

  // The comparison is strict: 1200 seconds after a visit the session is still used, at 1201 it is
  // warmed up again. A zero time is due whatever the clock says.
  const bool due = warmedAt_ == TimePoint{} || clock_.now() - warmedAt_ > kPickupWarmupInterval;
  if (due) {
    if (Status s = warmUp(ctx, areaCode); !s) return s.error();
  }

  HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", kPickupUserAgent},
                     {"Accept", "application/json"},
                     {"Accept-Language", getAcceptLanguage(areaCode)},
                     {"Referer", referer_},
                     {"X-Requested-With", "XMLHttpRequest"}};
  // The answer is gathered here rather than by the client so that its size
  // limit belongs to this request alone.
  std::string body;
  HttpStreamHandlers handlers;
  // The store asks for a fresh session: the next exchange warms up first,
  // also when this answer's body then fails to arrive.
  bool askedForNewSession = false;
  handlers.onHead = [&](const HttpResponse& head) -> Status {
    if (head.status == 541 || head.status == 403) askedForNewSession = true;
    return {};
  };
  handlers.onData = [&](std::string_view chunk) -> Status {
    // Tested before appending, so the gathered body never passes the limit; exactly 64 MiB is
    // still accepted.
    if (body.size() + chunk.size() > kPickupBodyLimit) {
      return Error(errBodyTooLarge, format("GET %s: response body exceeds the limit of %d bytes",
                                           url, kPickupBodyLimit));
    }
    body.append(chunk);
    return {};
  };
  auto sent = client.send(ctx, request, handlers);
  // Has to precede the error return below. The 403 or 541 itself still goes back to the caller
  // without a second try.
  if (askedForNewSession) warmedAt_ = TimePoint{};
  if (!sent) return sent.error();
  HttpResponse response = std::move(*sent);
  response.body = std::move(body);
  return response;
}

pickupSessions::pickupSessions(const Endpoints& endpoints, Clock& clock,
                               PickupSessionOptions options)
    : endpoints_(endpoints), clock_(clock), options_(std::move(options)) {}

pickupSession& pickupSessions::sessionForArea(const std::string& areaCode) {
  MutexLock lock(mu);
  // A new code gets an empty pointer, filled on the next line. Entries are never erased here, so
  // the returned reference stays valid while other areas are added.
  auto& slot = sessions[areaCode];
  if (!slot) slot = std::make_unique<pickupSession>(endpoints_, clock_, options_);
  return *slot;
}

}  // namespace tingchao
