/*
 * Answers warm-up, catalog, product and pickup requests from a generated world, while a separate
 * control server takes commands that change those answers. The constructor builds the pages, hooks
 * warmUp(), page() and pickup() into the site and starts the control thread. pickup() decides
 * failure, delay and stock under mu_, then writes the body after releasing it. control() fills the
 * overrides, throttles, faults and delay queue that later requests read. Helpers ending in Locked
 * need mu_ held; record(), pageRefusal() and requestsReport() lock it themselves, so they must be
 * called without it.
 */
#include "simulator.h"

#include <httplib.h>

#include <algorithm>
#include <thread>

#include "base/text.h"
#include "base/timefmt.h"

namespace tingchao::sim {

using namespace std::chrono_literals;

// GET / on the control server returns this text too. The defaults and ranges it quotes are
// enforced in control(), so change both together.
const char* const kControlHelp =
    R"(Control interface (HTTP+JSON on the CONTROL address; bodies are JSON objects):
  GET  /requests   what was asked so far: {"total", "counts": {"warmup", "pickup",
                   "page", "other"}, "recent": [{"seq", "time", "area", "route",
                   "query", "status"}, ...]} (the newest requests, oldest first)
  POST /stock      {"store": "R683", "part": "MYEV3CH/A", "available": true,
                   "seconds": 60}: put a part in stock at a store ("available":
                   false takes it out); without "seconds" until /reset
  POST /throttle   {"store": "R683", "seconds": 120, "status": 541,
                   "verification": false}: the store's pickup answers fail with
                   that status (541 carries the page-not-found page unless
                   "verification" is true; 403, 429, 503 also work)
  POST /free       {"store": "R683", "seconds": 600}: end a throttle or fault
                   and keep the store free of throttles and failures for a
                   while (without "seconds" until /reset)
  POST /slow       {"ms": 2000, "count": 1}: delay the next pickup answers
  POST /pages      {"refuse": true, "status": 503, "seconds": 60}: the
                   store-list page and the buy pages answer with that status
                   (default 503; 400-599) and an error page, so a catalog
                   refresh fails; without "seconds" until /reset;
                   {"refuse": false} serves them again
  POST /fault      {"store": "R683", "kind": "timeout", "ms": 20000,
                   "seconds": 60}: the store's pickup answers fail without an
                   error status: "timeout" holds each answer back "ms"
                   (default 20000, longer than the application waits),
                   "malformed" cuts each answer's JSON off half-way; a throttle
                   comes first; without "seconds" until /free or /reset
  POST /reset      {}: forget every command above and the request log; the
                   seeded life goes on
  GET  /health     {"ok": true}
Errors answer 400 with {"error": "..."}.
)";

namespace {

// Serves two cases: a 404 for an unknown page and the body of a 541 pickup failure without
// "verification".
constexpr const char* kPageNotFound =
    "<!DOCTYPE html><html><head><title>Page Not Found - Apple</title></head><body>"
    "<h1>The page you\u2019re looking for can\u2019t be found.</h1></body></html>";
constexpr const char* kVerification =
    "<!DOCTYPE html><html><head><title>Apple</title></head><body>"
    "<p>Please confirm that you are not a robot to continue.</p></body></html>";

// Every '%' must be followed by two hex digits: "MYEV3CH%2FA" passes, while "%2" at the end of the
// query and "%zz" fail.
bool validEscapes(std::string_view q) {
  for (size_t i = 0; i < q.size(); ++i) {
    if (q[i] != '%') continue;
    if (i + 2 >= q.size() || !std::isxdigit(static_cast<unsigned char>(q[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(q[i + 2]))) {
      return false;
    }
    // Skips the two digits just checked; the loop's own increment then steps past them.
    i += 2;
  }
  return true;
}

// What a pickup request asks, or the reason it is malformed.
struct PickupAsk {
  std::vector<std::string> parts;
  bool byStore = false;
  std::string key;  // store number or location
  std::string error;
};

// Checks run in a fixed order and the first failure wins. A non-empty error means the other fields
// must not be used, since they may be half filled.
PickupAsk readAsk(const fakes::SiteRequest& r) {
  PickupAsk ask;
  if (!validEscapes(r.rawQuery)) {
    ask.error = "invalid escape";
    return ask;
  }
  if (!r.params.count("pl")) {
    ask.error = "missing pl";
    return ask;
  }
  // Counts every value under a "parts." key, whatever its suffix, to compare with what the
  // numbered walk below collects.
  size_t partKeys = 0;
  for (const auto& [k, v] : r.params) {
    if (startsWith(k, "parts.")) partKeys += v.size();
  }
  // Walks parts.0, parts.1 and so on until a number is missing. Each needs exactly one non-empty
  // value and a matching mts.N.
  for (size_t i = 0;; ++i) {
    auto it = r.params.find("parts." + std::to_string(i));
    if (it == r.params.end()) break;
    if (it->second.size() != 1 || it->second[0].empty() ||
        !r.params.count("mts." + std::to_string(i))) {
      ask.error = "bad part " + std::to_string(i);
      return ask;
    }
    ask.parts.push_back(it->second[0]);
  }
  // Catches gaps and odd suffixes. With parts.0 and parts.2 the walk stops at 1 having collected
  // one part, but partKeys is 2, so the request is refused. A request with no parts at all passes
  // with 0 on both sides.
  if (ask.parts.size() != partKeys) {
    ask.error = "parts not numbered from 0";
    return ask;
  }
  const bool store = r.params.count("store") > 0;
  const bool location = r.params.count("location") > 0;
  if (store == location) {
    ask.error = "need exactly one of store and location";
    return ask;
  }
  ask.byStore = store;
  ask.key = store ? r.param("store") : r.param("location");
  // An empty location is let through; only a store number has to be non-empty.
  if (store && ask.key.empty()) ask.error = "empty store";
  return ask;
}

// Pickup answers written straight to JSON text: they are the hot path.
class AnswerWriter {
 public:
  // Leaves the root object and "body" open for the methods that follow; finish() closes those two.
  // One writer therefore makes one answer: call beginStores(), store() per store and endStores(),
  // or else just eligibility() or empty().
  explicit AnswerWriter(const AreaWorld& w) : w_(w), out_(-1, 2048) {
    out_.beginObject().key("head").beginObject();
    out_.key("status").value("200").key("data").beginObject().endObject();
    out_.endObject().key("body").beginObject();
  }

  // displays runs parallel to parts and must be at least as long. rank is the store's position in
  // the list.
  void store(const Store& s, const std::vector<std::string>& parts,
             const std::vector<std::string>& displays, size_t rank) {
    out_.beginObject();
    out_.key("storeEmail").value(toLowerASCII(s.StoreNumber) + "@apple.example");
    out_.key("storeName").value(s.CityStoreName);
    out_.key("reservationUrl").value("/" + w_.area.ShortCode + "/retail/" + s.StoreNumber);
    out_.key("storeNumber").value(s.StoreNumber);
    out_.key("city").value(s.City);
    out_.key("state").value(s.Province);
    out_.key("address").beginObject().key("postalCode").value(s.District).endObject();
    // Invented distances that grow with the rank, so the list looks sorted by nearness: rank 0
    // gives "1.2 km", rank 2 gives "7.2 km".
    out_.key("storeDistanceWithUnit").value(std::to_string(rank * 3 + 1) + ".2 km");
    out_.key("partsAvailability").beginObject();
    for (size_t i = 0; i < parts.size(); ++i) {
      const bool in = displays[i] == "available";
      out_.key(parts[i]).beginObject();
      // A part that is merely out of stock is still eligible; only "ineligible" turns this off.
      out_.key("storePickEligible").value(displays[i] != "ineligible");
      out_.key("pickupSearchQuote").value(in ? "Available Today" : "Currently unavailable");
      out_.key("partNumber").value(parts[i]);
      out_.key("purchaseOption").value("");
      out_.key("pickupDisplay").value(displays[i]);
      out_.key("pickupType").value("In-Store Pickup");
      out_.endObject();
    }
    out_.endObject().endObject();
  }

  // Opens "content" and "pickupMessage" only if underContent is true. endStores() must get the
  // same value, or the JSON nesting will not balance.
  void beginStores(bool underContent) {
    if (underContent) out_.key("content").beginObject().key("pickupMessage").beginObject();
    out_.key("stores").beginArray();
  }
  std::string endStores(bool underContent, const std::string& location) {
    out_.endArray();
    if (underContent) {
      out_.key("location").value(location).endObject().endObject();
    }
    return finish();
  }

  // This layout names no store, so it can carry the displays of one store only; pickup() uses it
  // just for requests by store number.
  std::string eligibility(const std::vector<std::string>& parts,
                          const std::vector<std::string>& displays) {
    out_.key("content").beginObject().key("pickupMessage").beginObject();
    out_.key("pickupEligibility").beginObject();
    for (size_t i = 0; i < parts.size(); ++i) {
      out_.key(parts[i]).beginObject().key("partNumber").value(parts[i]);
      // The display sits in one of three places, as it does on the site.
      switch (i % 3) {
        case 0:
          out_.key("messageTypes").beginObject().key("regular").beginObject();
          out_.key("pickupDisplay").value(displays[i]).endObject().endObject();
          break;
        case 1:
          out_.key("pickupDisplay").value(displays[i]);
          break;
        default:
          out_.key("messageTypes").beginObject().key("compact").beginObject();
          out_.key("pickupDisplay").value(displays[i]).endObject().endObject();
      }
      out_.endObject();
    }
    out_.endObject().endObject().endObject();
    return finish();
  }

  // Nothing to list: the layouts' lists are empty and the eligibility is an
  // empty object, which reads as an answer that lists nothing.
  std::string empty() {
    out_.key("stores").beginArray().endArray();
    out_.key("content").beginObject().key("pickupMessage").beginObject();
    out_.key("stores").beginArray().endArray();
    out_.key("pickupEligibility").beginObject().endObject();
    out_.key("errorMessage").value("No stores near this location.");
    out_.endObject().endObject();
    return finish();
  }

 private:
  std::string finish() {
    out_.endObject().endObject();
    return out_.take();
  }
  const AreaWorld& w_;
  JsonWriter out_;
};

fakes::SiteAnswer jsonAnswer(std::string body, int status = 200) {
  fakes::SiteAnswer a = fakes::SiteAnswer::json(std::move(body), status);
  // The site's own spelling; the loopback server leaves it uncompressed.
  a.contentType = "application/json;charset=utf-8";
  return a;
}

fakes::SiteAnswer pageAnswer(std::string body, int status = 200) {
  fakes::SiteAnswer a = fakes::SiteAnswer::html(std::move(body), status);
  // A type the loopback server does not compress: it would compress HTML
  // with Brotli at its slowest setting, seconds per megabyte.
  a.contentType = "application/octet-stream";
  return a;
}

Json errorJson(const std::string& text) { return Json{{"error", text}}; }

// No "seconds" gives no end time, which activeLocked() treats as lasting. control() has already
// refused values that are not numbers, not positive or above 1e7, which keeps the conversion to
// clock ticks in range.
std::optional<TimePoint> untilFrom(const Json& body, TimePoint now) {
  auto it = body.find("seconds");
  if (it == body.end() || !it->is_number()) return std::nullopt;
  return now +
         std::chrono::duration_cast<Duration>(std::chrono::duration<double>(it->get<double>()));
}

// A missing field and one of the wrong type both give an empty string, so callers need a single
// empty() test.
std::string textField(const Json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The initializers rely on the declaration order in the class: options_ comes before clock_ and
// life_, which read from it. options.clock must not be null, as it is dereferenced here.
Simulator::Simulator(SimulatorOptions options)
    : options_(std::move(options)),
      clock_(*options_.clock),
      world_(buildWorld()),
      life_(options_.life, clock_.now()) {
  // All catalog pages are rendered once, before any handler is registered. Later requests only
  // read them, which is why page() can use pages_ without taking mu_.
  storeListPage_ = storeListPage(world_, options_.pageFillerBytes);
  for (const auto& w : world_) {
    for (size_t i = 0; i < buyPageRoutes().size(); ++i) {
      // The key is area, one space, route. page() builds the same key for its lookup, so the two
      // must stay alike.
      pages_[w.area.ShortCode + " " + buyPageRoutes()[i]] = buyPage(w, i, options_.pageFillerBytes);
    }
  }

  site_ = std::make_unique<fakes::StoreSite>(options_.cnPort, options_.globalPort);
  site_->setRecording(false);
  // The handlers capture this and run on server threads, so the simulator must stay at one address
  // and outlive the servers; the class is not copyable for that reason too.
  site_->handle(fakes::kPickupRoute, [this](const fakes::SiteRequest& r) { return pickup(r); });
  site_->handle(fakes::kShopRoute, [this](const fakes::SiteRequest& r) { return warmUp(r); });
  auto pageHandler = [this](const fakes::SiteRequest& r) { return page(r); };
  site_->handle("/retail/storelist/", pageHandler);
  site_->handle("/shop/bag", pageHandler);
  for (const auto& route : buyPageRoutes()) site_->handle(route, pageHandler);
  // The product pages the application opens in the browser.
  site_->handlePrefix("/shop/product/", pageHandler);
  // Watch configurations share this prefix. Whichever way a route is registered, page() decides by
  // lookup whether it is a buy page, a product or unknown.
  site_->handlePrefix("/shop/buy-watch/", pageHandler);

  controlServer_ = std::make_unique<httplib::Server>();
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    auto [status, doc] = control(req.method, req.path, req.body);
    res.status = status;
    res.set_content(dumpJson(doc) + "\n", "application/json;charset=utf-8");
  };
  // The patterns match every path, so an unknown command gets the JSON 404 from control() and not
  // the library's own error page.
  controlServer_->Get(".*", handler);
  controlServer_->Post(".*", handler);
  // If binding fails, controlPort_ is not positive: it keeps its initial -1 or takes the library's
  // failure value. Then no thread starts and ok() is false.
  if (options_.controlPort == 0) {
    controlPort_ = controlServer_->bind_to_any_port("127.0.0.1");
  } else if (controlServer_->bind_to_port("127.0.0.1", options_.controlPort)) {
    controlPort_ = options_.controlPort;
  }
  if (controlPort_ > 0) {
    // Binding happened above on this thread, so the port is known before serving begins. The wait
    // below lets the constructor return only once the server runs, so a prompt stop() in the
    // destructor takes effect.
    controlThread_ = std::thread([this] { controlServer_->listen_after_bind(); });
    while (!controlServer_->is_running()) std::this_thread::sleep_for(1ms);
  }
}

// Both servers have to end while mu_ and the maps still exist, because their handlers use them.
// The join is also required by the language: destroying a joinable std::thread ends the program.
Simulator::~Simulator() {
  if (controlThread_.joinable()) {
    controlServer_->stop();
    controlThread_.join();
  }
  site_.reset();
}

bool Simulator::ok() const { return site_->ok() && controlPort_ > 0; }
std::string Simulator::cnBase() const { return site_->cnBase(); }
std::string Simulator::globalBase() const { return site_->globalBase(); }
std::string Simulator::controlBase() const {
  return "http://127.0.0.1:" + std::to_string(controlPort_);
}

std::string Simulator::listeningLine() const {
  return "listening CN=" + cnBase() + " GLOBAL=" + globalBase() + " CONTROL=" + controlBase();
}

// The pointer refers into world_, which is const, so it stays valid for the simulator's lifetime
// and needs no lock. Null means an unknown area.
const AreaWorld* Simulator::areaWorld(std::string_view code) const {
  for (const auto& w : world_) {
    if (w.area.ShortCode == code) return &w;
  }
  return nullptr;
}

// The end time is exclusive: an entry until 12:00:00 is already gone at 12:00:00. Expired entries
// are erased when looked up, so there is no timer. The returned pointer holds only while mu_ is
// held and the entry is not erased; copy what is needed later.
template <typename T>
const T* Simulator::activeLocked(std::map<std::string, T, std::less<>>& m, std::string_view key,
                                 TimePoint now) {
  auto it = m.find(key);
  if (it == m.end()) return nullptr;
  const std::optional<TimePoint>& until = it->second.until;
  if (until && now >= *until) {
    m.erase(it);
    return nullptr;
  }
  return &it->second;
}

// The bag and the product pages count as "other"; "page" covers only the store list and the buy
// pages. The kinds here must match the list in requestsReport().
void Simulator::logLocked(const fakes::SiteRequest& request, int status, TimePoint now) {
  const std::string& route = request.route;
  const char* kind =
      route == fakes::kPickupRoute ? "pickup"
      : route == fakes::kShopRoute ? "warmup"
      : (route == "/retail/storelist/" ||
         std::find(buyPageRoutes().begin(), buyPageRoutes().end(), route) != buyPageRoutes().end())
          ? "page"
          : "other";
  ++counts_[kind];
  // With a log size of 0 the totals and numbering still advance, only nothing is kept.
  if (options_.requestLogSize == 0) {
    ++seq_;
    return;
  }
  // Dropping the oldest entry before adding keeps the log at or below requestLogSize.
  if (log_.size() >= options_.requestLogSize) log_.pop_front();
  log_.push_back({++seq_, formatRFC3339UTC(now), request.area, route, request.rawQuery, status});
}

// For callers that do not hold mu_. The mutex is not recursive, so code inside a lock must call
// logLocked() directly, as pickup() does.
void Simulator::record(const fakes::SiteRequest& request, int status) {
  const TimePoint now = clock_.now();
  std::lock_guard lock(mu_);
  logLocked(request, status, now);
}

// Each visit takes its own number under the lock, so two requests at once draw their session
// cookie from different inputs. The lock is released before record() takes it again.
fakes::SiteAnswer Simulator::warmUp(const fakes::SiteRequest& request) {
  uint64_t n;
  {
    std::lock_guard lock(mu_);
    n = ++warmups_;
  }
  record(request, 200);
  fakes::SiteAnswer a = pageAnswer(
      "<!DOCTYPE html><html lang=\"en\"><head><title>Apple Store Online</title></head>"
      "<body><h1>Shop</h1></body></html>");
  // Sixteen hex digits and the terminating zero need 17 bytes, so 32 is enough.
  char sid[32];
  std::snprintf(sid, sizeof sid, "%016llx",
                static_cast<unsigned long long>(life_.pick(0x5e55 + n)));
  a.headers.emplace_back("Set-Cookie", std::string("dssid2=") + sid + "; Path=/; Secure; HttpOnly");
  a.headers.emplace_back("Set-Cookie", "as_loc=" + request.area + "; Path=/");
  return a;
}

// Returns 0 when pages are served. An expired refusal is dropped here, on the first request after
// its end.
int Simulator::pageRefusal() {
  const TimePoint now = clock_.now();
  std::lock_guard lock(mu_);
  if (!pageRefusal_) return 0;
  if (pageRefusal_->until && now >= *pageRefusal_->until) {
    pageRefusal_.reset();
    return 0;
  }
  return pageRefusal_->status;
}

// Looks for the store list, the bag, a buy page of this area and then a product of this area; what
// is left gets a 404. Each path records the request exactly once, with the status it returns.
fakes::SiteAnswer Simulator::page(const fakes::SiteRequest& request) {
  // Only these pages can be refused by /pages. The bag and product pages keep working during a
  // refusal.
  const bool catalogPage =
      request.route == "/retail/storelist/" || pages_.count(request.area + " " + request.route);
  if (catalogPage) {
    if (const int status = pageRefusal()) {
      record(request, status);
      return pageAnswer("<!DOCTYPE html><html><body><h1>Service Unavailable</h1></body></html>",
                        status);
    }
  }
  if (request.route == "/retail/storelist/") {
    record(request, 200);
    return pageAnswer(storeListPage_);
  }
  if (request.route == "/shop/bag") {
    record(request, 200);
    // Stays plain HTML, unlike pageAnswer(): a browser would offer an octet-stream for download
    // and not show it.
    fakes::SiteAnswer a = fakes::SiteAnswer::html(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Bag</title></head>"
        "<body><h1>Your bag (store simulator)</h1></body></html>");
    return a;
  }
  auto it = pages_.find(request.area + " " + request.route);
  if (it == pages_.end()) {
    // A product's own page: /shop/product/<part> or a watch configuration.
    if (const AreaWorld* w = areaWorld(request.area)) {
      for (const auto& [_, list] : w->series) {
        for (const auto& p : list) {
          if (request.route == "/shop/product/" + p.Code ||
              (!p.PurchasePath.empty() && request.route == p.PurchasePath)) {
            record(request, 200);
            fakes::SiteAnswer a = fakes::SiteAnswer::html(
                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + p.Model +
                "</title></head><body><h1>" + p.Model + " " + p.Capacity + " " + p.Color +
                "</h1><p>" + p.Code + " (store simulator)</p></body></html>");
            return a;
          }
        }
      }
    }
    record(request, 404);
    return pageAnswer(kPageNotFound, 404);
  }
  record(request, 200);
  return pageAnswer(it->second);
}

// Steps: validate, list the stores, settle the outcome under mu_, then write the answer without
// the lock. A malformed request or unknown area gets a 400 before any shared state but the log is
// touched, so it uses up no queued delay.
fakes::SiteAnswer Simulator::pickup(const fakes::SiteRequest& request) {
  const TimePoint now = clock_.now();
  const AreaWorld* w = areaWorld(request.area);
  PickupAsk ask = readAsk(request);
  if (!w || !ask.error.empty()) {
    record(request, 400);
    return pageAnswer("<!DOCTYPE html><html><body><h1>Bad Request</h1></body></html>", 400);
  }

  std::vector<const Store*> listed;
  if (ask.byStore) {
    if (const Store* s = w->findStore(ask.key)) listed.push_back(s);
  } else {
    listed = w->storesNear(ask.key);
  }
  // The first listed store stands for the whole request. For a location, only its throttle, fault
  // and slowness count, not those of the stores after it.
  const Store* asked = listed.empty() ? nullptr : listed.front();
  const std::string askedNumber = asked ? asked->StoreNumber : std::string();

  // Indexed by listed store, then by asked part, in the same order as listed and ask.parts.
  std::vector<std::vector<std::string>> displays(listed.size(),
                                                 std::vector<std::string>(ask.parts.size()));
  std::chrono::milliseconds delay{0};
  int failure = 0;
  bool verification = false;
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mu_);
    // The dry spell starts at the first valid pickup request, not at start-up, so an idle
    // simulator does not force a find at once.
    if (!lastFind_) lastFind_ = now;
    if (asked) {
      // A freed store skips the seeded throttles and failures only. A commanded throttle is tested
      // first and still applies, but /throttle and /free erase each other's entry, so the later
      // command wins.
      const bool freed = activeLocked(freed_, askedNumber, now) != nullptr;
      if (const Throttle* t = activeLocked(throttles_, askedNumber, now)) {
        failure = t->status;
        verification = t->verification;
      } else if (!freed && life_.throttled(askedNumber, now)) {
        failure = 541;
      } else if (!freed && life_.failing(askedNumber, now)) {
        failure = 503;
      }
      delay = life_.slowness(askedNumber, now);
      // Copied out of the map because it is applied after the lock is released. Any failure status
      // takes precedence over a fault.
      if (const Fault* f = activeLocked(faults_, askedNumber, now); f && !failure) fault = *f;
    }
    // A queued delay replaces the store's own slowness and is not added to it. Each valid pickup
    // request uses one entry, even if it ends in a failure.
    if (!slowQueue_.empty()) {
      delay = slowQueue_.front();
      slowQueue_.pop_front();
    }
    // Stock is not worked out for a failed request, and lastFind_ is not renewed, so the dry spell
    // goes on through failures.
    if (failure) {
      logLocked(request, failure, now);
    } else {
      bool found = false;
      std::vector<size_t> known;  // parts of the catalog, for a forced find
      for (size_t s = 0; s < listed.size(); ++s) {
        for (size_t i = 0; i < ask.parts.size(); ++i) {
          const std::string& part = ask.parts[i];
          std::string& d = displays[s][i];
          // A part outside this area's catalog is ineligible at each listed store and can never be
          // the forced find.
          if (!w->parts.count(part)) {
            d = "ineligible";
            continue;
          }
          // Indexes are gathered for the first store only, since that is where a forced find is
          // placed.
          if (s == 0) known.push_back(i);
          const std::string key = listed[s]->StoreNumber + "." + part;
          bool in;
          // A live override beats the seeded stock in both directions; once it expires, the seeded
          // life shows again.
          if (const Override* o = activeLocked(stock_, key, now)) {
            in = o->available;
          } else {
            in = life_.inStock(listed[s]->StoreNumber, part, now);
          }
          d = in ? "available" : "unavailable";
          found = found || in;
        }
      }
      // With the default 75 s and a last find at 10:00:00, a request at 10:01:15 that finds
      // nothing gets a forced find. It needs a known part, so a request for ineligible parts alone
      // does not trigger it.
      if (!found && !known.empty() && options_.maxDrought.count() > 0 &&
          now - *lastFind_ >= options_.maxDrought) {
        // A long dry spell ends here: a delivery for one asked part.
        const size_t i = known[life_.pick(seq_ + 1) % known.size()];
        // Stored as an override for 60 s, replacing one already set for the part, so that repeated
        // polls agree with this answer. Changing only displays would make the stock vanish on the
        // next request.
        stock_[askedNumber + "." + ask.parts[i]] = {true, now + 60s};
        displays[0][i] = "available";
        found = true;
      }
      if (found) lastFind_ = now;
      // A request hit by a fault is logged as 200 too, since a fault changes the body or the
      // timing but not the status.
      logLocked(request, 200, now);
    }
  }

  fakes::SiteAnswer answer;
  if (failure == 541) {
    answer = pageAnswer(verification ? kVerification : kPageNotFound, 541);
  } else if (failure) {
    answer = pageAnswer("<!DOCTYPE html><html><body><h1>Service Unavailable</h1></body></html>",
                        failure);
  } else {
    AnswerWriter out(*w);
    // Comes before the layout choice because the eligibility branch reads displays[0], which does
    // not exist when no store is listed.
    if (listed.empty()) {
      answer = jsonAnswer(out.empty());
    } else if (w->layout == PickupLayout::Eligibility && ask.byStore) {
      answer = jsonAnswer(out.eligibility(ask.parts, displays[0]));
    } else {
      const bool underContent = w->layout == PickupLayout::ContentStores;
      out.beginStores(underContent);
      for (size_t s = 0; s < listed.size(); ++s) out.store(*listed[s], ask.parts, displays[s], s);
      answer = jsonAnswer(out.endStores(underContent, ask.byStore ? std::string() : ask.key));
    }
  }
  answer.delay = delay;
  // Half the bytes, say 1500 of 3000, leave the JSON unclosed. A malformed answer ignores the
  // fault's hold time.
  if (fault && fault->malformed) {
    answer.body.resize(answer.body.size() / 2);
  } else if (fault) {
    // The longer delay wins and they do not add up: 2000 ms from /slow with a hold of 20000 ms
    // gives 20000 ms.
    answer.delay = std::max(answer.delay, fault->hold);
  }
  return answer;
}

Json Simulator::requestsReport() {
  std::lock_guard lock(mu_);
  Json counts = Json::object();
  // operator[] adds a missing kind with 0, so the report lists all four kinds even right after a
  // reset.
  for (const char* k : {"warmup", "pickup", "page", "other"}) counts[k] = counts_[k];
  Json recent = Json::array();
  for (const auto& r : log_) {
    recent.push_back({{"seq", r.seq},
                      {"time", r.time},
                      {"area", r.area},
                      {"route", r.route},
                      {"query", r.query},
                      {"status", r.status}});
  }
  // total counts past the log's limit: after 1500 requests with a limit of 1000, it says 1500 and
  // "recent" holds numbers 501 to 1500.
  return Json{{"total", seq_}, {"counts", counts}, {"recent", recent}};
}

// The GET commands are answered before mu_ is taken, because requestsReport() locks it itself. An
// empty or blank POST body counts as {}.
std::pair<int, Json> Simulator::control(const std::string& method, const std::string& path,
                                        const std::string& body) {
  if (method == "GET" && path == "/health") return {200, Json{{"ok", true}}};
  if (method == "GET" && path == "/requests") return {200, requestsReport()};
  if (method == "GET" && path == "/") return {200, Json{{"help", kControlHelp}}};
  if (method != "POST") return {404, errorJson("unknown command: " + method + " " + path)};

  Json doc = Json::object();
  if (!trimSpace(body).empty()) {
    auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object()) return {400, errorJson("body is not a JSON object")};
    doc = std::move(*parsed);
  }
  // Checked once for all POST commands, including those that do not use "seconds".
  if (auto seconds = doc.find("seconds");
      seconds != doc.end() &&
      (!seconds->is_number() || seconds->get<double>() <= 0 || seconds->get<double>() > 1e7)) {
    return {400, errorJson("\"seconds\" must be a positive number")};
  }
  const TimePoint now = clock_.now();
  const std::string store = textField(doc, "store");
  // Held to the end, so each command takes effect as a whole between two requests' locked
  // sections.
  std::lock_guard lock(mu_);
  if (path == "/stock") {
    const std::string part = textField(doc, "part");
    if (store.empty() || part.empty()) return {400, errorJson("need \"store\" and \"part\"")};
    auto available = doc.find("available");
    if (available != doc.end() && !available->is_boolean()) {
      return {400, errorJson("\"available\" must be true or false")};
    }
    // Without "available" the part is put in stock. The store and part are not looked up in the
    // world; a pair that no request lists simply has no effect.
    stock_[store + "." + part] = {available == doc.end() || available->get<bool>(),
                                  untilFrom(doc, now)};
    return {200, Json{{"ok", true}}};
  }
  if (path == "/throttle") {
    if (store.empty()) return {400, errorJson("need \"store\"")};
    Throttle t;
    auto status = doc.find("status");
    if (status != doc.end()) {
      if (!status->is_number_integer()) return {400, errorJson("\"status\" must be a number")};
      t.status = status->get<int>();
      if (t.status < 400 || t.status > 599) {
        return {400, errorJson("\"status\" must be between 400 and 599")};
      }
    }
    auto verification = doc.find("verification");
    // Anything but a true boolean counts as false. pickup() looks at it only when the status is
    // 541.
    t.verification =
        verification != doc.end() && verification->is_boolean() && verification->get<bool>();
    t.until = untilFrom(doc, now);
    throttles_[store] = t;
    // Ends an earlier /free, so when this throttle runs out the seeded throttles and failures
    // apply again.
    freed_.erase(store);
    return {200, Json{{"ok", true}}};
  }
  if (path == "/free") {
    if (store.empty()) return {400, errorJson("need \"store\"")};
    throttles_.erase(store);
    faults_.erase(store);
    // Clearing the old entries ends what is in force now; this entry holds off the seeded trouble.
    // A /fault sent afterwards still applies.
    freed_[store] = {untilFrom(doc, now)};
    return {200, Json{{"ok", true}}};
  }
  if (path == "/slow") {
    auto ms = doc.find("ms");
    auto count = doc.find("count");
    if ((ms != doc.end() && !ms->is_number_integer()) ||
        (count != doc.end() && !count->is_number_integer())) {
      return {400, errorJson("\"ms\" and \"count\" must be whole numbers")};
    }
    const int64_t delay = ms == doc.end() ? 2000 : ms->get<int64_t>();
    const int64_t n = count == doc.end() ? 1 : count->get<int64_t>();
    if (delay < 0 || delay > 600000 || n < 0 || n > 100000) {
      return {400, errorJson("\"ms\" or \"count\" out of range")};
    }
    // Adds to what is already queued: {"ms": 2000, "count": 3} delays the next three pickup
    // answers. A count of 0 adds nothing, and the upper limit bounds the queue's growth per
    // command.
    for (int64_t i = 0; i < n; ++i) slowQueue_.emplace_back(delay);
    return {200, Json{{"ok", true}}};
  }
  if (path == "/pages") {
    auto refuse = doc.find("refuse");
    if (refuse == doc.end() || !refuse->is_boolean()) {
      return {400, errorJson("need \"refuse\": true or false")};
    }
    if (!refuse->get<bool>()) {
      pageRefusal_.reset();
      return {200, Json{{"ok", true}}};
    }
    PageRefusal r;
    auto status = doc.find("status");
    if (status != doc.end()) {
      if (!status->is_number_integer()) return {400, errorJson("\"status\" must be a number")};
      r.status = status->get<int>();
      if (r.status < 400 || r.status > 599) {
        return {400, errorJson("\"status\" must be between 400 and 599")};
      }
    }
    r.until = untilFrom(doc, now);
    // Replaces the refusal in force as a whole, its end time included.
    pageRefusal_ = r;
    return {200, Json{{"ok", true}}};
  }
  if (path == "/fault") {
    if (store.empty()) return {400, errorJson("need \"store\"")};
    const std::string kind = textField(doc, "kind");
    if (kind != "timeout" && kind != "malformed") {
      return {400, errorJson("\"kind\" must be \"timeout\" or \"malformed\"")};
    }
    auto ms = doc.find("ms");
    if (ms != doc.end() &&
        (!ms->is_number_integer() || ms->get<int64_t>() < 0 || ms->get<int64_t>() > 600000)) {
      return {400, errorJson("\"ms\" must be a whole number from 0 to 600000")};
    }
    Fault f;
    f.malformed = kind == "malformed";
    // The hold is stored for both kinds, but pickup() uses it only for "timeout".
    f.hold = std::chrono::milliseconds(ms == doc.end() ? 20000 : ms->get<int64_t>());
    f.until = untilFrom(doc, now);
    faults_[store] = f;
    return {200, Json{{"ok", true}}};
  }
  // Numbering restarts, so the next request is number 1, and the dry spell starts anew at the next
  // valid pickup request. warmups_ is left alone, so session cookies go on from where they were,
  // and life_ is const and keeps its course.
  if (path == "/reset") {
    pageRefusal_.reset();
    stock_.clear();
    faults_.clear();
    throttles_.clear();
    freed_.clear();
    slowQueue_.clear();
    log_.clear();
    counts_.clear();
    seq_ = 0;
    lastFind_.reset();
    return {200, Json{{"ok", true}}};
  }
  return {404, errorJson("unknown command: " + method + " " + path)};
}

}  // namespace tingchao::sim
