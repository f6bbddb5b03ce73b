// The per-area session with the store site: an HTTP client with its own
// cookie jar, the time of the last warm-up and the address it ended on. Before
// a pickup request the session visits the shop's front page the way a browser
// does (at most every 20 minutes), then asks the pickup endpoint with the
// headers of an in-page script.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/endpoints.h"
#include "base/error.h"
#include "base/sync.h"
#include "net/http_client.h"

namespace tingchao {

// Time-out of one request of a session: connecting, redirects, headers, body.
inline constexpr Duration kPickupRequestTimeout = std::chrono::seconds(15);
// A warm-up is due once this much time has passed since the last one.
inline constexpr Duration kPickupWarmupInterval = std::chrono::seconds(1200);
// At most this much of the warm-up page is read; the rest is dropped.
inline constexpr size_t kWarmupReadLimit = 4 * 1024 * 1024;
// Largest pickup answer accepted (real answers stay far below).
inline constexpr size_t kPickupBodyLimit = 64 * 1024 * 1024;

// The User-Agent of the warm-up and the pickup request.
extern const char* const kPickupUserAgent;

// Accept-Language by area code; "" for an unknown code.
std::string getAcceptLanguage(std::string_view areaCode);

struct PickupSessionOptions {
  Duration requestTimeout = kPickupRequestTimeout;
  std::string caFile;  // tests only
};

class pickupSession {
 public:
  pickupSession(const Endpoints& endpoints, Clock& clock, const PickupSessionOptions& options);

  // One exchange under the session's lock: the warm-up when due, then the
  // GET of `url`. Returns the pickup answer (body read in full) or the error
  // of the warm-up or of the request. An answer of 403 or 541 makes the next
  // exchange warm up first.
  Result<HttpResponse> doExchange(const Context& ctx, const std::string& areaCode,
                                  const std::string& url);

  // For tests and benchmarks.
  TimePoint warmedAt() const;
  std::string referer() const;
  int64_t connectionsOpened() const { return client.connectionsOpened(); }

 private:
  Status warmUp(const Context& ctx, const std::string& areaCode) REQUIRES(mu);

  const Endpoints& endpoints_;
  Clock& clock_;
  mutable Mutex mu;  // held for one whole exchange of the area
  HttpClient client;
  TimePoint warmedAt_ GUARDED_BY(mu){};  // zero: none yet or invalidated
  std::string referer_ GUARDED_BY(mu);
};

// The registry of sessions by area code. The registry's mutex is held only to
// look up or create a session; sessions live as long as the registry.
class pickupSessions {
 public:
  pickupSessions(const Endpoints& endpoints, Clock& clock, PickupSessionOptions options = {});
  pickupSession& sessionForArea(const std::string& areaCode);

 private:
  const Endpoints& endpoints_;
  Clock& clock_;
  PickupSessionOptions options_;
  Mutex mu;
  std::map<std::string, std::unique_ptr<pickupSession>> sessions GUARDED_BY(mu);
};

}  // namespace tingchao
