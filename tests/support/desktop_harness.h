// Desktop fixtures of the tests:
//   StartedDesktop: a started Desktop over whatever settings file the test
//     wrote, on a manual clock, whose stock query answers at once;
//   DesktopHarness: a Desktop with a watch list written for it, a manual
//     clock, a recording shell and a scripted stock query that records every
//     call;
//   Gate: a one-shot gate a scripted query can block on.
// Tests that call Desktop through the page's method names bind it into a
// Bridge with registerDesktopMethods.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/endpoints.h"
#include "base/json.h"
#include "monitor/desktop.h"
#include "shell/bridge.h"
#include "shell/desktop_methods.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/test_env.h"

namespace tingchao::testing {

// A started Desktop with a recording shell on a manual clock. Its stock query
// answers at once with nothing, so a started monitor stays running (waiting
// on the clock) until paused. Make the test's configuration folder
// (fakes::ConfigHome) first.
struct StartedDesktop {
  fakes::RecordingShell shell;
  ManualClock clock;
  std::unique_ptr<Desktop> desktop;

  StartedDesktop() {
    DesktopOptions o;
    o.clock = &clock;
    o.query = [](const Context&, const Area&, const Store&,
                 const std::vector<Product>&) -> Result<Availability> { return Availability{}; };
    o.queryErrorStatus = [](const Error&) { return TargetStatus::kFailed; };
    desktop = NewDesktop(nullptr, std::move(o));
    desktop->startup(Context::background(), shell);
  }
  ~StartedDesktop() { desktop->shutdown(Context::background()); }
  StartedDesktop(const StartedDesktop&) = delete;
  StartedDesktop& operator=(const StartedDesktop&) = delete;

  // The IDs of the watch list, in order.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const Target& t : desktop->GetState().Items) out.push_back(t.ID);
    return out;
  }
  // Starts monitoring; true when it runs.
  bool run() {
    auto s = desktop->Start();
    return s.ok() && desktop->GetState().Running;
  }
};

// One watch-list entry of the settings file.
struct TargetSpec {
  std::string store;      // "R683"
  std::string storeName;  // "上海-环球港"
  std::string part;       // "MYEV3CH/A"
  std::string title = "iPhone 18 Pro 256GB 深蓝色";
  std::string area = "cn";
};

inline std::string targetID(const TargetSpec& t) { return t.area + ":" + t.store + ":" + t.part; }

// One call of the stock query.
struct QueryCall {
  std::string area;
  std::string store;
  std::vector<std::string> parts;
  TimePoint at;
  int index = 0;  // 0-based, over the harness's life
};

using QueryScript = std::function<Result<Availability>(const QueryCall& call, const Context& ctx)>;

// Error texts the harness's classifier maps to a failure class.
inline Error throttled(const std::string& text = "HTTP 503") { return Error("throttle: " + text); }
inline Error verification(const std::string& text = "HTTP 541") { return Error("verify: " + text); }

struct HarnessOptions {
  std::string bark;
  std::string caFile;
  Endpoints endpoints;
  bool autoAdvance = false;
  bool notificationsAuthorized = false;
  // Clock of the Desktop; the harness's manual clock when null.
  Clock* clock = nullptr;
};

class DesktopHarness {
 public:
  DesktopHarness(const std::vector<TargetSpec>& targets, QueryScript script,
                 HarnessOptions options = {})
      : time(options.clock ? *options.clock : clock), script_(std::move(script)) {
    clock.setAutoAdvance(options.autoAdvance);
    shell.setAuthorized(options.notificationsAuthorized);
    Json items = Json::array();
    for (const TargetSpec& t : targets) {
      items.push_back(
          Json{{"id", targetID(t)},
               {"area", {{"Title", "中国大陆"}, {"Locale", "zh_CN"}, {"ShortCode", t.area}}},
               {"store", {{"StoreNumber", t.store}, {"CityStoreName", t.storeName}}},
               {"product", {{"Title", t.title}, {"Type", "iphone18pro"}, {"Code", t.part}}},
               {"status", "等待"},
               {"checkedAt", ""},
               {"detail", ""}});
    }
    std::filesystem::create_directories(home.appDir());
    std::ofstream(home.settingsPath()) << dumpJson(Json{{"items", items}, {"bark", options.bark}});

    DesktopOptions o;
    o.endpoints = options.endpoints;
    o.clock = &time;
    o.caFile = options.caFile;
    o.query = [this](const Context& ctx, const Area& area, const Store& store,
                     const std::vector<Product>& products) -> Result<Availability> {
      QueryCall call;
      call.area = area.ShortCode;
      call.store = store.StoreNumber;
      for (const Product& p : products) call.parts.push_back(p.Code);
      call.at = time.now();
      {
        std::lock_guard lock(mu_);
        call.index = static_cast<int>(calls_.size());
        calls_.push_back(call);
      }
      return script_(call, ctx);
    };
    o.queryErrorStatus = [](const Error& err) {
      if (err.message().rfind("throttle: ", 0) == 0) return TargetStatus::kThrottled;
      if (err.message().rfind("verify: ", 0) == 0) return TargetStatus::kVerification;
      return TargetStatus::kFailed;
    };
    desktop = NewDesktop(nullptr, std::move(o));
    desktop->startup(Context::background(), shell);
    start = time.now();
  }

  ~DesktopHarness() {
    if (desktop) desktop->shutdown(Context::background());
  }

  std::vector<QueryCall> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Seconds since the harness was made, by the manual clock.
  double secondsAt(TimePoint t) const { return std::chrono::duration<double>(t - start).count(); }

  const Target& item(const State& s, const TargetSpec& t) const {
    for (const Target& x : s.Items) {
      if (x.ID == targetID(t)) return x;
    }
    throw std::runtime_error("no target " + targetID(t));
  }

  std::vector<std::string> logMessages() {
    std::vector<std::string> out;
    for (const Entry& e : desktop->GetState().Logs) out.push_back(e.Message);
    return out;
  }

  fakes::ConfigHome home;
  ManualClock clock;
  Clock& time;  // the Desktop's clock
  fakes::RecordingShell shell;
  std::unique_ptr<Desktop> desktop;
  TimePoint start;

 private:
  QueryScript script_;
  mutable std::mutex mu_;
  std::vector<QueryCall> calls_;
};

// A one-shot gate a scripted query can block on until the test opens it, or
// until the query's context is cancelled.
class Gate {
 public:
  // Blocks until open() or until `ctx` is cancelled; true when opened.
  bool wait(const Context& ctx) {
    auto reg = ctx.onCancel([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_ || ctx.cancelled(); });
    return open_;
  }
  // Blocks until open() regardless of cancellation: a request whose answer
  // arrives only after a pause.
  void waitIgnoringCancel() {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void waitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool entered_ = false;
};

}  // namespace tingchao::testing
