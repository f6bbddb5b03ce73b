// The store simulator: a believable online store on loopback for the demo,
// for end-to-end tests of the page and for load tests of the application.
//
// It serves the China site and the global site (through the fake store site
// of the tests) for all seven areas: the warm-up page with its cookie, the
// pickup endpoint in the three answer layouts (by area), the store-list page
// and the six buy pages of every area. Stock comes and goes by a seeded life
// (life.h); a small HTTP+JSON control interface on a third loopback port
// puts stock in or out, throttles or frees a store, slows the next answers,
// makes a store's answers time out or arrive malformed, refuses the catalog
// pages, resets, and reports what was asked.
//
// Thread-safe: the servers answer on their own threads. Nothing is ever sent
// to an outside host; every server binds 127.0.0.1 only.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "life.h"
#include "tests/fakes/store_site.h"
#include "world.h"

namespace httplib {
class Server;
}

namespace tingchao::sim {

struct SimulatorOptions {
  int cnPort = 0;       // 0: a free port
  int globalPort = 0;   // 0: a free port
  int controlPort = 0;  // 0: a free port
  LifeSettings life;
  // With no find in any answer for this long, the next answer finds one of
  // the parts it was asked about, so a demo never waits long. Zero: never.
  std::chrono::seconds maxDrought{75};
  // Unrelated markup in each generated page.
  size_t pageFillerBytes = 256 * 1024;
  // Requests kept for the control interface's report.
  size_t requestLogSize = 1000;
  Clock* clock = &Clock::system();
};

// The text of the control interface for --help.
extern const char* const kControlHelp;

class Simulator {
 public:
  explicit Simulator(SimulatorOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // All three servers are bound and serving.
  bool ok() const;
  std::string cnBase() const;
  std::string globalBase() const;
  std::string controlBase() const;
  // "listening CN=http://127.0.0.1:P1 GLOBAL=http://127.0.0.1:P2 CONTROL=http://127.0.0.1:P3"
  std::string listeningLine() const;

  const std::vector<AreaWorld>& world() const { return world_; }
  const AreaWorld* areaWorld(std::string_view code) const;

  // The site's answers, as the servers give them (public for benchmarks).
  fakes::SiteAnswer pickup(const fakes::SiteRequest& request);
  fakes::SiteAnswer warmUp(const fakes::SiteRequest& request);
  fakes::SiteAnswer page(const fakes::SiteRequest& request);

  // One call of the control interface: method, path, JSON body to a status
  // and a JSON document.
  std::pair<int, Json> control(const std::string& method, const std::string& path,
                               const std::string& body);

 private:
  struct Override {
    bool available = false;
    std::optional<TimePoint> until;  // none: until reset
  };
  struct Throttle {
    int status = 541;
    bool verification = false;  // 541 without the page-not-found page
    std::optional<TimePoint> until;
  };
  struct Freed {
    std::optional<TimePoint> until;
  };
  struct PageRefusal {
    int status = 503;
    std::optional<TimePoint> until;  // none: until reset
  };
  // A store's pickup answers that fail without an error status.
  struct Fault {
    bool malformed = false;  // else held back for `hold` (a time-out)
    std::chrono::milliseconds hold{0};
    std::optional<TimePoint> until;
  };
  struct LoggedRequest {
    uint64_t seq = 0;
    std::string time;  // RFC 3339, UTC
    std::string area;
    std::string route;
    std::string query;
    int status = 0;
  };

  // Present and not expired at `now`. REQUIRES: mu_ held.
  template <typename T>
  static const T* activeLocked(std::map<std::string, T, std::less<>>& m, std::string_view key,
                               TimePoint now);
  void logLocked(const fakes::SiteRequest& request, int status, TimePoint now);
  void record(const fakes::SiteRequest& request, int status);
  // The status that refuses the store-list and buy pages now; 0: they are served.
  int pageRefusal();
  Json requestsReport();

  SimulatorOptions options_;
  Clock& clock_;
  const std::vector<AreaWorld> world_;
  const Life life_;
  std::string storeListPage_;
  std::map<std::string, std::string> pages_;  // area " " route -> page

  std::mutex mu_;
  std::map<std::string, Override, std::less<>> stock_;      // "R683.MYEV3CH/A"
  std::map<std::string, Throttle, std::less<>> throttles_;  // store number
  std::map<std::string, Freed, std::less<>> freed_;         // store number
  std::map<std::string, Fault, std::less<>> faults_;        // store number
  std::deque<std::chrono::milliseconds> slowQueue_;
  std::optional<PageRefusal> pageRefusal_;
  std::optional<TimePoint> lastFind_;  // none: no pickup request yet
  std::deque<LoggedRequest> log_;
  std::map<std::string, uint64_t> counts_;  // kind -> requests
  uint64_t seq_ = 0;
  uint64_t warmups_ = 0;

  std::unique_ptr<fakes::StoreSite> site_;
  std::unique_ptr<httplib::Server> controlServer_;
  int controlPort_ = -1;
  std::thread controlThread_;
};

}  // namespace tingchao::sim
