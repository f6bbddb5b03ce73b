// A fake online store on 127.0.0.1 for tests, benchmarks and the store
// simulator.
//
// Two loopback servers stand in for the China site and the global site.
// Fill the application's addresses with endpoints() (or cnBase() and
// globalBase()). Areas are told apart the way the real store does it: the
// China site is area "cn"; on the global site, paths without a prefix are
// area "us" and "/hk", "/jp", "/sg", "/uk" and "/au" prefix the other areas.
// Every route is served under all of them; a request's `area` and `route`
// (its path without the area prefix) are recorded with it.
//
// Built in:
//   "/shop"                        the warm-up page: 200 with a session cookie
//                                  ("as_sid=<area>-<n>", n counting warm-ups)
//   "/shop/retail/pickup-message"  the pickup endpoint: by default a layout-1
//                                  answer for the asked store and parts, read
//                                  from the stock table (setStock), every part
//                                  not in it "unavailable"; a request by
//                                  location lists every store of the table
// Scripting (thread-safe, any time):
//   queueShop / setShop            warm-up answers, per area or for all areas
//   queuePickup / setPickup        pickup answers per store number (or the
//                                  location value of a request by postal
//                                  code); "" scripts every request
//   handle(route, handler)         any other route (store list, buy pages,
//                                  redirect targets), or a replacement of a
//                                  built-in one; GET and POST
// Queued answers are used up one per request; then the fixed answer applies,
// then the built-in default. A key's own script wins over the "" script.
// An answer can carry a status, a body, extra headers (Set-Cookie, Location),
// a delay, silence (no answer until the site is destroyed or releaseAll()),
// or a body that stalls half-way.
//
// Every request is recorded (method, area, path, raw query, decoded
// parameters, headers, body) before it is answered, silent ones included.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/endpoints.h"
#include "base/url.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tingchao::fakes {

using SiteHeaders = std::vector<std::pair<std::string, std::string>>;

// One answer of the site.
struct SiteAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  SiteHeaders headers;  // extra headers, e.g. {"Set-Cookie", "a=1; Path=/"}
  // Held back this long before answering (cut short when the site stops).
  std::chrono::milliseconds delay{0};
  // Never answers; the request hangs until the site stops or releaseAll().
  bool silent = false;
  // Declares the whole body, sends its first half, then stalls like silence.
  bool stallMidBody = false;

  static SiteAnswer json(std::string body, int status = 200);
  static SiteAnswer html(std::string body, int status = 200);
  static SiteAnswer redirect(std::string location, int status = 302);
  static SiteAnswer silence();
};

// One request as the site received it.
struct SiteRequest {
  std::string method;
  std::string site;      // "cn" or "global"
  std::string area;      // "cn", "us", "hk", "jp", "sg", "uk" or "au"
  std::string path;      // as received, area prefix included ("/jp/shop")
  std::string route;     // without the area prefix ("/shop")
  std::string rawQuery;  // exactly as sent, without "?"
  QueryValues params;    // rawQuery decoded
  SiteHeaders headers;
  std::string body;

  // First header of that name regardless of letter case; "" if none.
  std::string header(const std::string& name) const;
  // First value of a query parameter; "" if none.
  std::string param(const std::string& name) const;
  // What a pickup request asks about: its "store", else its "location".
  std::string pickupKey() const;
};

using SiteHandler = std::function<SiteAnswer(const SiteRequest&)>;

// Building pickup answers in the store's three layouts.
struct PartStock {
  std::string part;     // "MYEV3CH/A"
  std::string display;  // "available", "unavailable", "ineligible", ...
};
struct StoreStock {
  std::string storeNumber;
  std::vector<PartStock> parts;
};
// {"body":{"stores":[{"storeNumber":..,"partsAvailability":{part:{"pickupDisplay":..}}}]}}
std::string pickupLayout1(const std::vector<StoreStock>& stores);
// The same list under "body.content.pickupMessage.stores".
std::string pickupLayout2(const std::vector<StoreStock>& stores);
// "body.content.pickupMessage.pickupEligibility" with one member per part,
// the display under "messageTypes.regular.pickupDisplay".
std::string pickupLayout3(const std::vector<PartStock>& parts);

inline constexpr const char* kShopRoute = "/shop";
inline constexpr const char* kPickupRoute = "/shop/retail/pickup-message";

class StoreSite {
 public:
  StoreSite();
  // Binds the China site to `cnPort` and the global site to `globalPort` on
  // 127.0.0.1 (0 picks a free port). When a port cannot be bound, ok() is
  // false and nothing is served.
  StoreSite(int cnPort, int globalPort);
  ~StoreSite();
  StoreSite(const StoreSite&) = delete;
  StoreSite& operator=(const StoreSite&) = delete;

  // Both sites are bound and serving.
  bool ok() const;

  // Off: requests are no longer kept for requests() and waitForRequests()
  // (a long-running site would otherwise grow without bound). On by default.
  void setRecording(bool on);

  // "http://127.0.0.1:PORT" of each site.
  std::string cnBase() const;
  std::string globalBase() const;
  // `base` with both store addresses pointed at this site.
  Endpoints endpoints(Endpoints base = {}) const;

  // The stock table behind the default pickup answer.
  void setStock(const std::string& storeNumber, const std::string& part,
                const std::string& display);

  // Pickup answers for requests about `key` ("" for every request).
  void queuePickup(const std::string& key, std::vector<SiteAnswer> answers);
  void setPickup(const std::string& key, SiteAnswer answer);
  // Warm-up answers for `area` ("" for every area).
  void queueShop(const std::string& area, std::vector<SiteAnswer> answers);
  void setShop(const std::string& area, SiteAnswer answer);

  // Serves `route` (exact path after the area prefix) with `handler`.
  void handle(const std::string& route, SiteHandler handler);
  // Serves every route that starts with `prefix` and has no handler of its
  // own (the longest matching prefix wins).
  void handlePrefix(const std::string& prefix, SiteHandler handler);

  // Requests so far, in arrival order; to `route` only when given.
  std::vector<SiteRequest> requests(const std::string& route = "") const;
  size_t count(const std::string& route = "") const;
  // Waits (really) until `n` requests to `route` ("" for any) have arrived.
  bool waitForRequests(const std::string& route, size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clearRequests();

  // Ends every silence, stall and delay now; later ones are not held either.
  void releaseAll();

 private:
  struct Server;
  struct Script {
    std::deque<SiteAnswer> queue;
    std::unique_ptr<SiteAnswer> fixed;
  };

  SiteAnswer answer(const SiteRequest& request);
  SiteAnswer defaultShop(const SiteRequest& request);
  SiteAnswer defaultPickup(const SiteRequest& request);
  static std::unique_ptr<SiteAnswer> take(std::map<std::string, Script>& scripts,
                                          const std::string& key);
  // Waits up to `d` (forever when d < 0) or until released; true if released.
  bool hold(std::chrono::milliseconds d);
  void serve(const std::string& site, const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool released_ = false;
  bool recording_ = true;
  std::vector<SiteRequest> requests_;
  std::map<std::string, Script> pickup_;
  std::map<std::string, Script> shop_;
  std::map<std::string, SiteHandler> routes_;
  std::map<std::string, SiteHandler> prefixRoutes_;
  std::map<std::string, std::map<std::string, std::string>> stock_;  // store -> part -> display
  std::map<std::string, int> warmups_;                               // area -> count

  std::unique_ptr<Server> cn_;
  std::unique_ptr<Server> global_;
};

}  // namespace tingchao::fakes
