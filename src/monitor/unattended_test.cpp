// Monitoring that keeps running without anyone watching: resume at launch,
// the observers of the running state, the autostart entry behind its switch,
// and cooldowns that count the time the machine slept.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "monitor/autostart.h"
#include "monitor/desktop.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/test_env.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop_harness.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;
using testing::StartedDesktop;

Json targetJson(const std::string& store, const std::string& part) {
  return Json{
      {"id", "cn:" + store + ":" + part},
      {"area", {{"Title", "中国大陆"}, {"Locale", "zh_CN"}, {"ShortCode", "cn"}}},
      {"store", {{"StoreNumber", store}, {"CityStoreName", "深圳-深圳益田假日广场"}}},
      {"product", {{"Title", "iPhone 16 128GB 黑色"}, {"Type", "iphone16"}, {"Code", part}}},
      {"status", "等待"},
      {"checkedAt", ""},
      {"detail", ""}};
}

// Records the running state and the preferences it is told.
struct Recorder : RunObserver {
  std::mutex mu;
  std::vector<bool> running;
  std::vector<Preferences> prefs;
  void runningChanged(bool r) override {
    std::lock_guard lock(mu);
    if (running.empty() || running.back() != r) running.push_back(r);
  }
  void preferencesChanged(const Preferences& p) override {
    std::lock_guard lock(mu);
    prefs.push_back(p);
  }
  std::vector<bool> seen() {
    std::lock_guard lock(mu);
    return running;
  }
};

// A Desktop over a settings file the test wrote, whose stock query records
// its calls and answers from `stock` (in stock or not).
struct Launch {
  fakes::RecordingShell shell;
  ManualClock clock;
  Recorder recorder;
  std::unique_ptr<Desktop> desktop;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SteadyTime> calls;
  bool stock = false;

  explicit Launch(bool startAtLaunch = false, bool inStock = false) : stock(inStock) {
    DesktopOptions o;
    o.clock = &clock;
    o.startAtLaunch = startAtLaunch;
    o.query = [this](const Context&, const Area&, const Store& store,
                     const std::vector<Product>& products) -> Result<Availability> {
      std::lock_guard lock(mu);
      calls.push_back(clock.steadyNow());
      cv.notify_all();
      Availability a;
      for (const Product& p : products) a[store.StoreNumber + "." + p.Code] = stock;
      return a;
    };
    o.queryErrorStatus = [](const Error&) { return TargetStatus::kFailed; };
    desktop = NewDesktop(nullptr, std::move(o));
    desktop->addObserver(recorder);
    desktop->startup(Context::background(), shell);
  }
  ~Launch() { desktop->shutdown(Context::background()); }

  // Waits (really, up to 10 s) for the n-th call of the query.
  bool waitForCalls(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return calls.size() >= n; });
  }
  size_t callCount() {
    std::lock_guard lock(mu);
    return calls.size();
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const Entry& e : desktop->GetState().Logs) out.push_back(e.Message);
    return out;
  }
};

void writeSettings(const fakes::ConfigHome& home, Json doc) {
  std::filesystem::create_directories(home.appDir());
  std::ofstream(home.settingsPath()) << dumpJson(doc);
}

TEST(ResumeAtLaunch, StartsMonitoringOnlyWhenSwitchedOnOrAskedAndTheListIsNotEmpty) {
  struct Case {
    const char* what;
    Json resume;  // "resumeOnLaunch" in the file; null: absent
    bool targets;
    bool startAtLaunch;
    bool runs;
    const char* line;  // the log line that says so
  } cases[] = {
      {"switch on", true, true, false, true, "已按设置“启动后自动继续监控”开始监控"},
      {"switch off", false, true, false, false, nullptr},
      {"an older file", nullptr, true, false, false, nullptr},
      {"switch on, empty list", true, false, false, false, nullptr},
      {"--start", false, true, true, true, "已按启动参数 --start 开始监控"},
      {"--start, empty list", nullptr, false, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::ConfigHome home;
    Json doc = {{"items", Json::array()}, {"bark", ""}};
    if (c.targets) doc["items"].push_back(targetJson("R484", "MYEV3CH/A"));
    if (!c.resume.is_null()) doc["resumeOnLaunch"] = c.resume;
    writeSettings(home, doc);
    Launch launch(c.startAtLaunch);
    EXPECT_EQ(launch.desktop->GetState().Running, c.runs);
    if (c.runs) {
      // The first pickup request within the first round: before any wait.
      ASSERT_TRUE(launch.waitForCalls(1));
      EXPECT_EQ(launch.calls[0], SteadyTime(std::chrono::hours(1000)));
      EXPECT_EQ(launch.recorder.seen(), std::vector<bool>{true});
      auto logs = launch.logs();
      EXPECT_EQ(std::count(logs.begin(), logs.end(), c.line), 1);
    } else {
      EXPECT_EQ(launch.clock.sleepsStarted(), 0u);
      EXPECT_EQ(launch.callCount(), 0u);
    }
  }
}

TEST(RunObservers, HearEveryStartAndStopAndThePreferences) {
  fakes::ConfigHome home;
  writeSettings(home, {{"items", Json::array({targetJson("R484", "MYEV3CH/A")})},
                       {"bark", ""},
                       {"inhibitSleep", true}});
  Launch launch;
  {
    std::lock_guard lock(launch.recorder.mu);
    ASSERT_EQ(launch.recorder.prefs.size(), 1u) << "told once at startup";
    EXPECT_TRUE(launch.recorder.prefs[0].inhibitSleep);
  }
  ASSERT_TRUE(launch.desktop->Start());
  launch.desktop->Pause();
  EXPECT_EQ(launch.recorder.seen(), (std::vector<bool>{true, false}));

  // An alert stops monitoring by itself: heard too. (The paused run's task
  // may still be inside its query: the answer changes under the lock.)
  {
    std::lock_guard lock(launch.mu);
    launch.stock = true;
  }
  ASSERT_TRUE(launch.desktop->Start());
  launch.desktop->waitForTasks();
  ASSERT_TRUE(launch.desktop->GetState().Alert.has_value());
  EXPECT_EQ(launch.recorder.seen(), (std::vector<bool>{true, false, true, false}));

  ASSERT_TRUE(launch.desktop->SetPreference("inhibitSleep", false));
  std::lock_guard lock(launch.recorder.mu);
  ASSERT_EQ(launch.recorder.prefs.size(), 2u);
  EXPECT_FALSE(launch.recorder.prefs[1].inhibitSleep);
}

// A suspend is time that the monotonic reading counts (the system clock's is
// CLOCK_BOOTTIME's): a cooldown that ended while the machine slept is over
// at waking, and the store is asked again at once, within the round.
TEST(Suspend, ACooldownThatEndedDuringSleepIsOverAtWaking) {
  const testing::TargetSpec store{"R484", "深圳-深圳益田假日广场", "MYEV3CH/A"};
  testing::DesktopHarness h({store}, [](const testing::QueryCall& call, const Context&) {
    if (call.index == 0) return Result<Availability>(testing::throttled());
    return Result<Availability>(Availability{{call.store + "." + call.parts[0], false}});
  });
  ASSERT_TRUE(h.desktop->Start());
  h.clock.waitForSleeps(1);  // cooling 60 s
  EXPECT_EQ(h.desktop->GetState().NextAt, unixMillis(h.start + 60s));
  // Two hours asleep, in the middle of the cooldown's wait.
  h.clock.advance(2h);
  h.clock.waitForSleeps(2);
  auto calls = h.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(h.secondsAt(calls[1].at), 2 * 3600);
  EXPECT_EQ(h.item(h.desktop->GetState(), store).Status, "无货");
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(Autostart, TheEntryComesAndGoesWithTheSwitchAndValidates) {
  fakes::ConfigHome home;
  const std::string entry = home.dir.str() + "/config/autostart/com.corvanto.Tingchao.desktop";
  EXPECT_EQ(*autostartEntryPath(), entry);
  StartedDesktop s;
  ASSERT_FALSE(exists(entry));

  auto on = s.desktop->SetPreference("autostart", true);
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_EQ((*on)["autostart"], true);
  std::string text = *readFile(entry);
  EXPECT_NE(text.find("\nExec=tingchao --background\n"), std::string::npos) << text;
  if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
    support::ChildProcess validate({"/usr/bin/desktop-file-validate", entry},
                                   support::environmentWith());
    EXPECT_EQ(validate.wait(), 0) << validate.restOfOutput() << validate.errors();
    EXPECT_EQ(validate.restOfOutput(), "") << "no warnings";
  }

  ASSERT_TRUE(s.desktop->SetPreference("autostart", false));
  EXPECT_FALSE(exists(entry));
  // Off again: nothing to remove, no error.
  ASSERT_TRUE(s.desktop->SetPreference("autostart", false));
  // A value of the wrong type touches nothing.
  EXPECT_FALSE(s.desktop->SetPreference("autostart", "yes"));
  EXPECT_FALSE(exists(entry));
}

TEST(Autostart, AFailedSaveLeavesTheEntryAsItWas) {
  fakes::ConfigHome home;
  // The application's folder is a file: the settings cannot be saved.
  std::filesystem::create_directories(home.dir.str() + "/config/Corvanto");
  std::ofstream(home.appDir()) << "";
  const std::string entry = home.dir.str() + "/config/autostart/com.corvanto.Tingchao.desktop";
  StartedDesktop s;
  EXPECT_FALSE(s.desktop->SetPreference("autostart", true));
  EXPECT_FALSE(exists(entry));
  EXPECT_EQ(s.desktop->GetPreferences()["autostart"], false);
}

}  // namespace
}  // namespace tingchao
