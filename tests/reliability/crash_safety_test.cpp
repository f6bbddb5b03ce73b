// Crash safety of the settings file and the catalog cache: a writer process
// saves numbered versions in a loop and is killed with SIGKILL at random
// moments; after every kill the application's own loaders start on what is
// left. The file must always load and hold either the last version whose
// save returned or the one being saved, never nothing and never a mix; a
// temporary file left by the kill must not disturb the next start, and the
// next save removes it.
//
// TINGCHAO_CRASH_KILLS sets the number of kills per file kind (default 100;
// tests/reliability/full.sh runs 1,000).
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "catalog/catalog_service.h"
#include "monitor/desktop.h"
#include "monitor/state.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/test_env.h"
#include "tests/reliability/crash_versions.h"
#include "tests/support/child_process.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

int killsPerKind() {
  const char* v = std::getenv("TINGCHAO_CRASH_KILLS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 100;
}

// What one run of the writer left behind.
struct WriterRun {
  bool ready = false;
  int64_t lastSaved = -1;  // the last version whose save returned; -1: none
  int signal = 0;          // the signal that ended it; 0 when it exited
  std::string errors;
};

// Starts the writer at `first`, kills it after `delay` (counted from its
// "ready" line when `afterReady`, else from the start), and reads what it
// reported.
WriterRun runAndKill(const std::string& kind, int64_t first, std::chrono::microseconds delay,
                     bool afterReady) {
  support::ChildProcess writer({CRASH_WRITER_BINARY, kind, std::to_string(first)},
                               support::environmentWith());
  if (afterReady) {
    writer.readUntil(
        [](const std::string& out) { return out.find("ready\n") != std::string::npos; }, 20s);
  }
  std::this_thread::sleep_for(delay);
  writer.signal(SIGKILL);
  writer.wait();
  WriterRun run;
  run.signal = writer.endSignal();
  run.errors = writer.errors();
  const std::string& text = writer.output();
  // Only whole lines count: a number cut off by the kill was not reported.
  size_t pos = 0;
  for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string line = text.substr(pos, nl - pos);
    if (line == "ready") {
      run.ready = true;
    } else if (!line.empty()) {
      run.lastSaved = std::stoll(line);
    }
  }
  return run;
}

// Files in `dir` other than the given names: what kills left behind.
int strayFiles(const std::string& dir, std::initializer_list<std::string> keep) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    bool kept = false;
    for (const auto& k : keep) kept = kept || e.path().filename() == k;
    if (!kept) ++n;
  }
  return n;
}

// The random moments of the kills: most land while versions are being
// saved, some while the writer is still starting.
class KillSchedule {
 public:
  explicit KillSchedule(uint32_t seed) : random_(seed) {}
  bool afterReady() { return std::uniform_int_distribution<int>(0, 9)(random_) != 0; }
  std::chrono::microseconds delay(bool afterReady) {
    int maxUs = afterReady ? 25'000 : 5'000;
    return std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxUs)(random_));
  }

 private:
  std::mt19937 random_;
};

std::vector<ProductInfo> byCode(std::vector<ProductInfo> list) {
  std::sort(list.begin(), list.end(),
            [](const ProductInfo& a, const ProductInfo& b) { return a.Code < b.Code; });
  return list;
}

// Figures of one campaign, printed at its end.
struct Figures {
  int kills = 0;
  int64_t savesReturned = 0;
  int caughtMidSave = 0;  // the file held the version whose save had not returned
  int strayLeft = 0;      // temporary files present at the end
  int maxStray = 0;
  void print(const char* kind) const {
    std::printf(
        "[crash safety] %s: %d kills, %lld saves returned, %d kills caught a save whose rename "
        "had happened, %d stray files at the end (at most %d), 0 failed loads\n",
        kind, kills, static_cast<long long>(savesReturned), caughtMidSave, strayLeft, maxStray);
  }
};

TEST(CrashSafety, SettingsFileSurvivesSigkillAtAnyMoment) {
  fakes::ConfigHome home;
  std::filesystem::create_directories(home.appDir());
  std::ofstream(home.settingsPath()) << dumpJson(crash::initialSettings(), 2);

  KillSchedule schedule(20260920);
  Figures figures;
  int64_t fileVersion = 0;  // the version the settings file holds
  int64_t next = 1;         // the first version of the next writer run
  for (int k = 0; k < killsPerKind(); ++k) {
    bool afterReady = schedule.afterReady();
    WriterRun run = runAndKill("settings", next, schedule.delay(afterReady), afterReady);
    ASSERT_EQ(run.signal, SIGKILL) << "kill " << k << ": the writer stopped by itself\n"
                                   << run.errors;
    ++figures.kills;
    // Allowed: the last version whose save returned (or, with none, what
    // the file held before) and the one being saved when the kill came.
    int64_t settled = run.lastSaved >= 0 ? run.lastSaved : fileVersion;
    int64_t inFlight = run.lastSaved >= 0 ? run.lastSaved + 1 : next;
    if (run.lastSaved >= 0) figures.savesReturned += run.lastSaved - next + 1;

    auto text = readFile(home.settingsPath());
    ASSERT_TRUE(text) << "kill " << k << ": " << text.error().message();
    ASSERT_FALSE(text->empty()) << "kill " << k;
    auto saved = readSavedSettings(*text);
    ASSERT_TRUE(saved) << "kill " << k << ": " << saved.error().message();
    int64_t v = crash::versionOfBark(saved->Bark);
    ASSERT_TRUE(v == settled || (run.ready && v == inFlight))
        << "kill " << k << ": file holds version " << v << ", expected " << settled << " or "
        << inFlight;
    ASSERT_EQ(saved->Items.size(), static_cast<size_t>(crash::kWatchedTargets)) << "kill " << k;
    if (v == inFlight && v != settled) ++figures.caughtMidSave;
    fileVersion = v;
    next = inFlight + 1;

    // The real start on what the kill left, temporary files included.
    fakes::RecordingShell shell;
    auto desktop = NewDesktop(nullptr, DesktopOptions{});
    desktop->startup(Context::background(), shell);
    State state = desktop->GetState();
    ASSERT_TRUE(state.Logs.empty()) << "kill " << k << ": " << state.Logs.front().Message;
    ASSERT_EQ(state.Items.size(), static_cast<size_t>(crash::kWatchedTargets)) << "kill " << k;
    ASSERT_TRUE(state.BarkConfigured);
    desktop->shutdown(Context::background());
    figures.maxStray = std::max(figures.maxStray, strayFiles(home.appDir(), {"settings.json"}));
  }
  // A save after all the kills still works beside whatever they left.
  {
    fakes::RecordingShell shell;
    auto desktop = NewDesktop(nullptr, DesktopOptions{});
    desktop->startup(Context::background(), shell);
    ASSERT_TRUE(desktop->SaveBark(crash::barkFor(next)));
    auto saved = readSavedSettings(*readFile(home.settingsPath()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(crash::versionOfBark(saved->Bark), next);
    desktop->shutdown(Context::background());
  }
  figures.strayLeft = strayFiles(home.appDir(), {"settings.json"});
  figures.print("settings file");
  // The save removed the temporary files that the killed writers left.
  EXPECT_EQ(figures.strayLeft, 0);
}

TEST(CrashSafety, CatalogCacheSurvivesSigkillAtAnyMoment) {
  fakes::ConfigHome home;
  const std::string settingsPath = home.settingsPath();
  ASSERT_TRUE(writeCatalogCache(settingsPath, "cn", crash::storesFor(0), crash::productsFor(0),
                                crash::updateTimeFor(0)));
  const std::string cacheDir = catalogCacheDir(settingsPath);

  KillSchedule schedule(20261001);
  Figures figures;
  int64_t productVersion = 0, storeVersion = 0;
  int64_t next = 1;
  for (int k = 0; k < killsPerKind(); ++k) {
    bool afterReady = schedule.afterReady();
    WriterRun run = runAndKill("catalog", next, schedule.delay(afterReady), afterReady);
    ASSERT_EQ(run.signal, SIGKILL) << "kill " << k << ": the writer stopped by itself\n"
                                   << run.errors;
    ++figures.kills;
    int64_t inFlight = run.lastSaved >= 0 ? run.lastSaved + 1 : next;
    if (run.lastSaved >= 0) figures.savesReturned += run.lastSaved - next + 1;

    // Each file holds its own last version or the one being saved; the
    // product file is written first, so it is never behind the store file.
    auto products = readProductCache(settingsPath, "cn");
    ASSERT_TRUE(products) << "kill " << k << ": the product cache does not load";
    auto stores = readStoreCache(settingsPath, "cn");
    ASSERT_TRUE(stores) << "kill " << k << ": the store cache does not load";
    ASSERT_FALSE(stores->empty());
    const std::string& stamp = products->UpdateTime;
    int64_t p = std::stoll(stamp.substr(stamp.find('#') + 1));
    int64_t s = std::stoll(stores->front().CityStoreName.substr(1));
    int64_t settledP = run.lastSaved >= 0 ? run.lastSaved : productVersion;
    int64_t settledS = run.lastSaved >= 0 ? run.lastSaved : storeVersion;
    ASSERT_TRUE(p == settledP || (run.ready && p == inFlight)) << "kill " << k << ": product " << p;
    ASSERT_TRUE(s == settledS || (run.ready && s == inFlight)) << "kill " << k << ": stores " << s;
    ASSERT_GE(p, s) << "kill " << k;
    // The cache groups and orders the variants; compare them by part number.
    ASSERT_EQ(byCode(products->flatten()), byCode(crash::productsFor(p))) << "kill " << k;
    ASSERT_EQ(*stores, crash::storesFor(s)) << "kill " << k;
    if (p == inFlight && p != settledP) ++figures.caughtMidSave;
    productVersion = p;
    storeVersion = s;
    next = inFlight + 1;

    // The real catalog build on what the kill left: the product cache wins
    // whole, the store cache is merged over the built-in stores.
    fakes::RecordingShell shell;
    auto desktop = NewDesktop(nullptr, DesktopOptions{});
    desktop->startup(Context::background(), shell);
    auto catalog = desktop->GetCatalog("cn");
    ASSERT_TRUE(catalog) << "kill " << k << ": " << catalog.error().message();
    ASSERT_EQ(catalog->Products.size(), crash::productsFor(p).size()) << "kill " << k;
    size_t fromCache = 0;
    for (const Store& st : catalog->Stores)
      fromCache += st.CityStoreName == "v" + std::to_string(s);
    ASSERT_EQ(fromCache, crash::storesFor(s).size()) << "kill " << k;
    desktop->shutdown(Context::background());
    figures.maxStray =
        std::max(figures.maxStray, strayFiles(cacheDir, {"cn.json", "cn-stores.json"}));
  }
  ASSERT_TRUE(writeCatalogCache(settingsPath, "cn", crash::storesFor(next),
                                crash::productsFor(next), crash::updateTimeFor(next)));
  auto products = readProductCache(settingsPath, "cn");
  ASSERT_TRUE(products);
  EXPECT_EQ(products->UpdateTime, crash::updateTimeFor(next));
  figures.strayLeft = strayFiles(cacheDir, {"cn.json", "cn-stores.json"});
  figures.print("catalog cache");
  EXPECT_EQ(figures.strayLeft, 0);
}

}  // namespace
}  // namespace tingchao
