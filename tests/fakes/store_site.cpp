/*
 * Serves a scripted shop from two loopback HTTP servers whose handlers run through serve. It turns
 * a raw request into an area and a route, records it, lets answer pick a reply and then writes
 * that reply with its delay, silence or stall. Scripts, stock and recorded requests sit behind
 * mu_, because tests and server threads use them at once. cv_ has two kinds of waiter, tests
 * waiting for requests and handlers being held, so each must check its own condition on waking.
 */
#include "tests/fakes/store_site.h"

#include <httplib.h>

#include <algorithm>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "tests/support/recorded.h"

namespace tingchao::fakes {

using namespace std::chrono_literals;

namespace {

constexpr const char* kAreaPrefixes[] = {"hk", "jp", "sg", "uk", "au"};

Json partsJson(const std::vector<PartStock>& parts) {
  Json out = Json::object();
  for (const auto& p : parts) out[p.part] = {{"pickupDisplay", p.display}};
  return out;
}

Json storesJson(const std::vector<StoreStock>& stores) {
  Json list = Json::array();
  for (const auto& s : stores) {
    list.push_back({{"storeNumber", s.storeNumber},
                    {"storeName", "Store " + s.storeNumber},
                    {"partsAvailability", partsJson(s.parts)}});
  }
  return list;
}

}  // namespace

SiteAnswer SiteAnswer::json(std::string body, int status) {
  SiteAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

SiteAnswer SiteAnswer::html(std::string body, int status) {
  SiteAnswer a = json(std::move(body), status);
  a.contentType = "text/html; charset=utf-8";
  return a;
}

SiteAnswer SiteAnswer::redirect(std::string location, int status) {
  SiteAnswer a = html("", status);
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

SiteAnswer SiteAnswer::silence() {
  SiteAnswer a;
  a.silent = true;
  return a;
}

std::string SiteRequest::header(const std::string& name) const {
  return support::headerValue(headers, name);
}

std::string SiteRequest::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() || it->second.empty() ? std::string() : it->second.front();
}

std::string SiteRequest::pickupKey() const {
  // Presence decides, not content: a "store" that is there but empty gives "", and the location is
  // not looked at.
  if (params.count("store")) return param("store");
  return param("location");
}

std::string pickupLayout1(const std::vector<StoreStock>& stores) {
  return dumpJson(Json{{"head", {{"status", "200"}}}, {"body", {{"stores", storesJson(stores)}}}});
}

std::string pickupLayout2(const std::vector<StoreStock>& stores) {
  return dumpJson(
      Json{{"head", {{"status", "200"}}},
           {"body", {{"content", {{"pickupMessage", {{"stores", storesJson(stores)}}}}}}}});
}

std::string pickupLayout3(const std::vector<PartStock>& parts) {
  Json eligibility = Json::object();
  for (const auto& p : parts) {
    eligibility[p.part] = {{"messageTypes", {{"regular", {{"pickupDisplay", p.display}}}}}};
  }
  return dumpJson(
      Json{{"head", {{"status", "200"}}},
           {"body", {{"content", {{"pickupMessage", {{"pickupEligibility", eligibility}}}}}}}});
}

// One loopback listener with its own thread. A failed bind leaves port at 0 or below and starts no
// thread, which is what ok() and the destructor go by.
struct StoreSite::Server {
  httplib::Server http;
  int port = 0;
  std::thread thread;

  Server(StoreSite& site, const std::string& name, int wantedPort) {
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(100000);
    auto handler = [&site, name](const httplib::Request& req, httplib::Response& res) {
      site.serve(name, req, res);
    };
    http.Get(".*", handler);
    http.Post(".*", handler);
    if (wantedPort == 0) {
      port = http.bind_to_any_port("127.0.0.1");
    } else {
      port = http.bind_to_port("127.0.0.1", wantedPort) ? wantedPort : -1;
    }
    if (port <= 0) return;
    // The constructor returns only once the listener is running, so a test can connect, or destroy
    // the site, right away.
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Server() {
    if (!thread.joinable()) return;
    http.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

StoreSite::StoreSite() : StoreSite(0, 0) {}

// Handlers can run as soon as the first Server exists, before global_ is set. That works because
// the servers are the last members: the mutex, maps and flags the handlers use are already
// constructed.
StoreSite::StoreSite(int cnPort, int globalPort) {
  cn_ = std::make_unique<Server>(*this, "cn", cnPort);
  global_ = std::make_unique<Server>(*this, "global", globalPort);
}

bool StoreSite::ok() const { return cn_->port > 0 && global_->port > 0; }

void StoreSite::setRecording(bool on) {
  std::lock_guard lock(mu_);
  recording_ = on;
}

// Held handlers must be let go first: each Server joins its thread, and that thread does not end
// while a handler still waits in hold.
StoreSite::~StoreSite() {
  releaseAll();
  cn_.reset();
  global_.reset();
}

std::string StoreSite::cnBase() const { return cn_->base(); }
std::string StoreSite::globalBase() const { return global_->base(); }

Endpoints StoreSite::endpoints(Endpoints base) const {
  base.storeCNBase = cnBase();
  base.storeGlobalBase = globalBase();
  return base;
}

void StoreSite::setStock(const std::string& storeNumber, const std::string& part,
                         const std::string& display) {
  std::lock_guard lock(mu_);
  stock_[storeNumber][part] = display;
}

void StoreSite::queuePickup(const std::string& key, std::vector<SiteAnswer> answers) {
  std::lock_guard lock(mu_);
  for (auto& a : answers) pickup_[key].queue.push_back(std::move(a));
}

void StoreSite::setPickup(const std::string& key, SiteAnswer answer) {
  std::lock_guard lock(mu_);
  pickup_[key].fixed = std::make_unique<SiteAnswer>(std::move(answer));
}

void StoreSite::queueShop(const std::string& area, std::vector<SiteAnswer> answers) {
  std::lock_guard lock(mu_);
  for (auto& a : answers) shop_[area].queue.push_back(std::move(a));
}

void StoreSite::setShop(const std::string& area, SiteAnswer answer) {
  std::lock_guard lock(mu_);
  shop_[area].fixed = std::make_unique<SiteAnswer>(std::move(answer));
}

void StoreSite::handle(const std::string& route, SiteHandler handler) {
  std::lock_guard lock(mu_);
  routes_[route] = std::move(handler);
}

void StoreSite::handlePrefix(const std::string& prefix, SiteHandler handler) {
  std::lock_guard lock(mu_);
  prefixRoutes_[prefix] = std::move(handler);
}

std::vector<SiteRequest> StoreSite::requests(const std::string& route) const {
  std::lock_guard lock(mu_);
  if (route.empty()) return requests_;
  std::vector<SiteRequest> out;
  for (const auto& r : requests_) {
    if (r.route == route) out.push_back(r);
  }
  return out;
}

size_t StoreSite::count(const std::string& route) const { return requests(route).size(); }

bool StoreSite::waitForRequests(const std::string& route, size_t n,
                                std::chrono::milliseconds timeout) const {
  return support::waitForMatching(
      mu_, cv_, requests_, [&](const SiteRequest& r) { return route.empty() || r.route == route; },
      n, timeout);
}

void StoreSite::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void StoreSite::releaseAll() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

// Waiting gives up mu_, so other requests are recorded and answered meanwhile. The predicate
// matters because cv_ is also notified for each recorded request, and such a wake-up must not end
// a delay early.
bool StoreSite::hold(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  if (d < 0ms) {
    cv_.wait(lock, [&] { return released_; });
    return true;
  }
  return cv_.wait_for(lock, d, [&] { return released_; });
}

// The caller must hold mu_. A queued answer is moved out and gone, while the fixed one is copied
// so it can serve again; null means the script has nothing and the caller looks further.
std::unique_ptr<SiteAnswer> StoreSite::take(std::map<std::string, Script>& scripts,
                                            const std::string& key) {
  auto it = scripts.find(key);
  if (it == scripts.end()) return nullptr;
  if (!it->second.queue.empty()) {
    auto a = std::make_unique<SiteAnswer>(std::move(it->second.queue.front()));
    it->second.queue.pop_front();
    return a;
  }
  if (it->second.fixed) return std::make_unique<SiteAnswer>(*it->second.fixed);
  return nullptr;
}

SiteAnswer StoreSite::defaultShop(const SiteRequest& request) {
  int n;
  {
    std::lock_guard lock(mu_);
    // Only default answers are counted, per area: the second one for "jp" sets "as_sid=jp-2", and
    // a scripted answer in between does not raise the number.
    n = ++warmups_[request.area];
  }
  SiteAnswer a = SiteAnswer::html(
      "<!DOCTYPE html><html><head><title>Shop</title></head>"
      "<body>shop front</body></html>");
  a.headers.emplace_back("Set-Cookie",
                         "as_sid=" + request.area + "-" + std::to_string(n) + "; Path=/");
  return a;
}

SiteAnswer StoreSite::defaultPickup(const SiteRequest& request) {
  std::vector<std::string> parts;
  // Parts are numbered from 0, and the first missing or empty one ends the list: with parts.0 and
  // parts.2, only parts.0 is answered.
  for (int i = 0;; ++i) {
    std::string part = request.param("parts." + std::to_string(i));
    if (part.empty()) break;
    parts.push_back(part);
  }
  std::vector<std::string> stores;
  std::lock_guard lock(mu_);
  // A named store is listed even when the table does not know it, with each asked part
  // "unavailable". Without a store, the table's stores are listed, sorted by store number.
  if (request.params.count("store")) {
    stores.push_back(request.param("store"));
  } else {
    for (const auto& [store, _] : stock_) stores.push_back(store);
  }
  std::vector<StoreStock> listed;
  for (const auto& store : stores) {
    StoreStock s{store, {}};
    auto known = stock_.find(store);
    for (const auto& part : parts) {
      std::string display = "unavailable";
      if (known != stock_.end()) {
        auto it = known->second.find(part);
        if (it != known->second.end()) display = it->second;
      }
      s.parts.push_back({part, display});
    }
    listed.push_back(std::move(s));
  }
  if (listed.empty()) {
    // Nothing near that location: an empty answer the client reads as such.
    return SiteAnswer::json(pickupLayout3({}));
  }
  return SiteAnswer::json(pickupLayout1(listed));
}

// Looks in a fixed order: a handler for the exact route, then the scripts of the built-in routes,
// then prefix handlers, then 404. A prefix such as "/shop" therefore never takes over the built-in
// "/shop" or pickup route; handle does, and queued answers are then left unused.
SiteAnswer StoreSite::answer(const SiteRequest& request) {
  SiteHandler custom;
  std::unique_ptr<SiteAnswer> scripted;
  {
    std::lock_guard lock(mu_);
    auto route = routes_.find(request.route);
    if (route != routes_.end()) {
      // Copied so it can be called after mu_ is released. A handler may call setStock or requests
      // on this site, which would deadlock if the lock were still held.
      custom = route->second;
    } else if (request.route == kShopRoute) {
      scripted = take(shop_, request.area);
      if (!scripted) scripted = take(shop_, "");
    } else if (request.route == kPickupRoute) {
      scripted = take(pickup_, request.pickupKey());
      // With one answer queued for "R683" and a fixed one for "", the first request for R683 gets
      // the queued answer and the second gets the shared one.
      if (!scripted) scripted = take(pickup_, "");
    } else if (auto prefixed =
                   std::find_if(prefixRoutes_.rbegin(), prefixRoutes_.rend(),
                                [&](const auto& p) { return startsWith(request.route, p.first); });
               prefixed != prefixRoutes_.rend()) {
      // Prefixes that match one route are prefixes of each other, and the map sorts the shorter
      // first. Searching from the end therefore meets "/shop/buy" before "/shop".
      custom = prefixed->second;
    } else {
      SiteAnswer notFound = SiteAnswer::html(
          "<html><body><h1>The page you're looking for can't be found.</h1></body></html>", 404);
      return notFound;
    }
  }
  if (custom) return custom(request);
  if (scripted) return std::move(*scripted);
  if (request.route == kShopRoute) return defaultShop(request);
  return defaultPickup(request);
}

void StoreSite::serve(const std::string& site, const httplib::Request& req,
                      httplib::Response& res) {
  SiteRequest r;
  r.method = req.method;
  r.site = site;
  r.path = req.path;
  auto q = req.target.find('?');
  if (q != std::string::npos) r.rawQuery = req.target.substr(q + 1);
  r.params = parseQuery(r.rawQuery);
  for (const auto& [k, v] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
      continue;
    }
    r.headers.emplace_back(k, v);
  }
  r.body = req.body;
  r.area = "cn";
  r.route = r.path;
  if (site == "global") {
    r.area = "us";
    for (const char* prefix : kAreaPrefixes) {
      std::string p = std::string("/") + prefix;
      // Needs a whole path segment: "/jp/shop" becomes area "jp" with route "/shop", "/jp" becomes
      // route "/", and "/jpx" stays in area "us".
      if (r.path == p || startsWith(r.path, p + "/")) {
        r.area = prefix;
        r.route = r.path.size() == p.size() ? "/" : r.path.substr(p.size());
        break;
      }
    }
  }
  {
    std::lock_guard lock(mu_);
    if (recording_) {
      requests_.push_back(r);
      cv_.notify_all();
    }
  }

  SiteAnswer a = answer(r);
  if (a.silent) {
    // Unlike a delay, which is followed by the normal answer even when cut short, a released
    // silence ends in a 503.
    hold(-1ms);
    res.status = 503;
    return;
  }
  if (a.delay > 0ms) hold(a.delay);
  res.status = a.status;
  for (const auto& [k, v] : a.headers) res.set_header(k, v);
  if (!a.stallMidBody) {
    res.set_content(a.body, a.contentType);
    return;
  }
  // The provider runs after serve has returned, so the body must outlive the local answer; the
  // shared pointer keeps it.
  auto body = std::make_shared<std::string>(std::move(a.body));
  res.set_content_provider(body->size(), a.contentType,
                           [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                             // The full size is declared but only the first half goes out: 11
                             // bytes give half = 5, sent from offset 0, and the next call at
                             // offset 5 waits. Returning false then ends the response short of its
                             // declared length.
                             size_t half = body->size() / 2;
                             if (offset < half)
                               return sink.write(body->data() + offset, half - offset);
                             hold(-1ms);
                             return false;
                           });
}

}  // namespace tingchao::fakes
