// The user's preferences: defaults, the one table that reads and writes them,
// SetPreference's refusals and change-save-undo, files of older and newer
// versions, and the statistics switch that keeps observation reports home.
#include "monitor/preferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "monitor/desktop.h"
#include "tests/fakes/stats_service.h"
#include "tests/fakes/test_env.h"
#include "tests/support/desktop_harness.h"

namespace tingchao {
namespace {

using testing::DesktopHarness;
using testing::StartedDesktop;

void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

Json fileJson(const std::string& path) { return Json::parse(*readFile(path)); }

const Json kDefaults = Json::parse(
    R"({"checkUpdates":true,"shareStatistics":true,"skippedVersion":"","background":null,)"
    R"("autostart":false,"resumeOnLaunch":false,"inhibitSleep":false})");

// kDefaults with `changes` laid over it.
Json defaultsWith(const char* changes) {
  Json out = kDefaults;
  const Json over = Json::parse(changes);
  for (const auto& [k, v] : over.items()) out[k] = v;
  return out;
}

TEST(Preferences, EveryRowHasItsOwnKeyAndADefault) {
  Preferences p;
  Json all = toJson(p);
  ASSERT_EQ(all.size(), std::size(kPreferenceFields));
  for (const PreferenceField& f : kPreferenceFields) {
    EXPECT_EQ(findPreference(f.key), &f) << f.key;
    EXPECT_TRUE(all.contains(std::string(f.key))) << f.key;
  }
  EXPECT_EQ(all, kDefaults);
}

TEST(Preferences, SetRefusesUnknownNamesAndWrongTypes) {
  struct Case {
    const char* name;
    Json value;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"checkUpdates", false, nullptr},
      {"shareStatistics", false, nullptr},
      {"skippedVersion", "2.1.0", nullptr},
      {"skippedVersion", "", nullptr},
      {"checkupdates", false, "未知的设置项：checkupdates"},
      {"bark", "https://api.day.app/k", "未知的设置项：bark"},
      {"", true, "未知的设置项："},
      {"checkUpdates", "false", "设置项 checkUpdates 应为 true 或 false"},
      {"checkUpdates", 0, "设置项 checkUpdates 应为 true 或 false"},
      {"shareStatistics", nullptr, "设置项 shareStatistics 应为 true 或 false"},
      {"skippedVersion", 210, "设置项 skippedVersion 应为文本"},
      {"skippedVersion", nullptr, "设置项 skippedVersion 应为文本"},
      {"background", true, nullptr},
      {"background", false, nullptr},
      {"background", nullptr, nullptr},
      {"background", "true", "设置项 background 应为 true、false 或 null"},
      {"background", 1, "设置项 background 应为 true、false 或 null"},
      {"autostart", true, nullptr},
      {"resumeOnLaunch", true, nullptr},
      {"inhibitSleep", true, nullptr},
      {"autostart", nullptr, "设置项 autostart 应为 true 或 false"},
      {"resumeOnLaunch", "yes", "设置项 resumeOnLaunch 应为 true 或 false"},
      {"inhibitSleep", 1, "设置项 inhibitSleep 应为 true 或 false"},
      {"Background", true, "未知的设置项：Background"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (" = " + dumpJson(c.value)));
    Preferences p;
    Status s = setPreference(p, c.name, c.value);
    if (!c.error) {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(toJson(p)[c.name], c.value);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.error);
      EXPECT_EQ(p, Preferences{});
    }
  }
}

TEST(Preferences, ReadingKeepsDefaultsForMissingOrWrongMembers) {
  struct Case {
    const char* doc;
    Json want;
  } cases[] = {
      {R"({"items":[],"bark":""})", kDefaults},
      {R"({"checkUpdates":false})", defaultsWith(R"({"checkUpdates":false})")},
      {R"({"CheckUpdates":false,"skippedVersion":"2.1.0"})",
       defaultsWith(R"({"checkUpdates":false,"skippedVersion":"2.1.0"})")},
      {R"({"checkUpdates":"no","shareStatistics":null,"skippedVersion":7})", kDefaults},
      {R"({"background":true,"autostart":true,"resumeOnLaunch":true,"inhibitSleep":true})",
       defaultsWith(
           R"({"background":true,"autostart":true,"resumeOnLaunch":true,"inhibitSleep":true})")},
      {R"({"background":false})", defaultsWith(R"({"background":false})")},
      {R"({"background":"yes","autostart":1,"resumeOnLaunch":null,"inhibitSleep":"on"})",
       kDefaults},
  };
  for (const Case& c : cases) {
    Preferences p;
    readPreferences(Json::parse(c.doc), p);
    EXPECT_EQ(toJson(p), c.want) << c.doc;
  }
}

TEST(Preferences, AnOldFileLoadsWithTheDefaultsAndSavesAsItWas) {
  fakes::ConfigHome home;
  const std::string old = R"({"items":[],"bark":"https://api.day.app/k"})";
  writeText(home.settingsPath(), old);
  StartedDesktop s;
  EXPECT_EQ(s.desktop->GetPreferences(), kDefaults);
  EXPECT_TRUE(s.desktop->GetState().BarkConfigured);
  // Setting a preference to its default adds nothing to the file.
  ASSERT_TRUE(s.desktop->SetPreference("checkUpdates", true));
  EXPECT_EQ(fileJson(home.settingsPath()), Json::parse(old));
}

TEST(Preferences, ChangesAreSavedAndLoadAgain) {
  fakes::ConfigHome home;
  {
    StartedDesktop s;
    auto r = s.desktop->SetPreference("shareStatistics", false);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["shareStatistics"], false);
    ASSERT_TRUE(s.desktop->SetPreference("skippedVersion", "2.1.0"));
    ASSERT_TRUE(s.desktop->SetPreference("checkUpdates", false));
    Json saved = fileJson(home.settingsPath());
    EXPECT_EQ(saved["shareStatistics"], false);
    EXPECT_EQ(saved["checkUpdates"], false);
    EXPECT_EQ(saved["skippedVersion"], "2.1.0");
    EXPECT_EQ(saved["items"], Json::array());
  }
  StartedDesktop again;
  EXPECT_EQ(
      again.desktop->GetPreferences(),
      defaultsWith(R"({"checkUpdates":false,"shareStatistics":false,"skippedVersion":"2.1.0"})"));
}

TEST(Preferences, MembersOfNewerVersionsSurviveASave) {
  fakes::ConfigHome home;
  writeText(
      home.settingsPath(),
      R"({"items":[],"bark":"","push":["ntfy://example.net/topic"],"future":{"a":[1,2]},"later":null})");
  StartedDesktop s;
  ASSERT_TRUE(s.desktop->SetPreference("checkUpdates", false));
  ASSERT_TRUE(s.desktop->SaveBark("https://api.day.app/k"));
  Json saved = fileJson(home.settingsPath());
  EXPECT_EQ(saved["push"], Json::parse(R"(["ntfy://example.net/topic"])"));
  EXPECT_EQ(saved["future"], Json::parse(R"({"a":[1,2]})"));
  EXPECT_TRUE(saved.contains("later") && saved["later"].is_null());
  EXPECT_EQ(saved["checkUpdates"], false);
  EXPECT_EQ(saved["bark"], "https://api.day.app/k");
  // Each member once.
  std::string text = *readFile(home.settingsPath());
  EXPECT_EQ(text.find("\"push\""), text.rfind("\"push\""));
}

TEST(Preferences, AFailedSaveKeepsTheOldValue) {
  fakes::ConfigHome home;
  // The application's folder is a file: nothing can be saved.
  writeText(home.appDir(), "");
  StartedDesktop s;
  auto r = s.desktop->SetPreference("checkUpdates", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(s.desktop->GetPreferences(), kDefaults);
  auto bad = s.desktop->SetPreference("nope", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "未知的设置项：nope");
}

const testing::TargetSpec kPart{"R683", "上海-环球港", "PARTA", "iPhone 18 Pro 256GB 深蓝色"};

// With sharing off an alert seen sends nothing, and still counts as seen.
TEST(Preferences, SharingOffSendsNoObservation) {
  for (bool share : {true, false}) {
    SCOPED_TRACE(share ? "sharing on" : "sharing off");
    fakes::StatsService stats;
    testing::HarnessOptions o;
    o.endpoints.storeCNBase = "https://cn.store.test";
    o.endpoints.statsBase = stats.base();
    DesktopHarness h(
        {kPart},
        [](const testing::QueryCall& call, const Context&) -> Result<Availability> {
          Availability a;
          for (const auto& p : call.parts) a[call.store + "." + p] = true;
          return a;
        },
        o);
    ASSERT_TRUE(h.desktop->SetPreference("shareStatistics", share));
    ASSERT_TRUE(h.desktop->Start());
    h.desktop->waitForTasks();
    ASSERT_TRUE(h.desktop->GetState().Alert.has_value());
    h.desktop->AlertShown(testing::targetID(kPart));
    h.desktop->waitForTasks();
    EXPECT_EQ(stats.all().size(), share ? 1u : 0u);
    // Turning sharing on afterwards does not send the alert already seen.
    ASSERT_TRUE(h.desktop->SetPreference("shareStatistics", true));
    h.desktop->AlertShown(testing::targetID(kPart));
    h.desktop->waitForTasks();
    EXPECT_EQ(stats.all().size(), share ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tingchao
