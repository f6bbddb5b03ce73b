/*
 * Checks how the state of Desktop is loaded from the settings file, shown as a snapshot and saved
 * again. Most tests plant a file in a temporary configuration folder, start a Desktop on it and
 * compare the snapshot, the run log and the files left on disk. The folder or environment has to
 * be set up before the Desktop starts, since the settings are read at that point. Two tests also
 * drive MonitorState directly, to save without an edit and to reach the generation numbers that
 * guard updates.
 */
#include "monitor/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "monitor/monitor_state.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/test_env.h"
#include "tests/support/desktop_harness.h"

namespace tingchao {
namespace {

// Makes the parent folders first, since a new configuration folder may lack the application's own.
// An existing file is overwritten, and the stream is closed on return, so a Desktop started next
// reads the whole text.
void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

using testing::StartedDesktop;

// One saved item, to be set inside an "items" array. It carries a status, a check time and a
// detail on purpose, so that a load which kept them would be noticed. Its id joins area, store and
// part with colons.
const char* kTarget = R"({"id":"cn:R683:MYEV3CH/A",
  "area":{"Title":"中国大陆","Locale":"zh_CN","ShortCode":"cn"},
  "store":{"StoreNumber":"R683","CityStoreName":"上海-环球港"},
  "product":{"Title":"iPhone 18 Pro 256GB 深蓝色","Type":"iphone18pro","Code":"MYEV3CH/A"},
  "status":"有货","checkedAt":"2026-09-20T10:15:30+08:00","detail":"x"})";

TEST(DesktopState, NewStartAnswersTheEmptySnapshot) {
  fakes::ConfigHome home;
  StartedDesktop s;
  Bridge bridge;
  registerDesktopMethods(bridge, *s.desktop);
  auto r = bridge.call("GetState", Json::array());
  ASSERT_TRUE(r);
  // Both sides are parsed before they are compared, so the order of members and the spacing don't
  // count, but a missing or extra member does.
  EXPECT_EQ(
      nlohmann::json::parse(dumpJson(*r)),
      nlohmann::json::parse(
          R"({"items":[],"running":false,"phase":"已暂停","nextAt":0,"barkConfigured":false,"logs":[],"alert":null})"));
}

TEST(DesktopState, LoadResetsLiveFields) {
  fakes::ConfigHome home;
  // The member "more" is unknown to the program and must not stop the file from loading.
  writeText(home.settingsPath(), std::string(R"({"items":[)") + kTarget +
                                     R"(],"bark":"https://api.day.app/k","more":1})");
  StartedDesktop s;
  State st = s.desktop->GetState();
  ASSERT_EQ(st.Items.size(), 1u);
  // What a past run saw is out of date at the next start, so the status goes back to waiting and
  // the time and detail are emptied, while the store and product stay.
  EXPECT_EQ(st.Items[0].Status, "等待");
  EXPECT_EQ(st.Items[0].CheckedAt, "");
  EXPECT_EQ(st.Items[0].Detail, "");
  EXPECT_EQ(st.Items[0].store.CityStoreName, "上海-环球港");
  EXPECT_TRUE(st.BarkConfigured);
  EXPECT_TRUE(st.Logs.empty());
}

TEST(DesktopState, DamagedOrOddFiles) {
  struct Case {
    const char* content;
    const char* logPrefix;  // nullptr: no log line
  } cases[] = {
      {"not json", "配置文件损坏，未加载："},
      {R"({"items":"x"})", "配置文件损坏，未加载："},
      {R"({"items":null,"bark":""})", nullptr},
      {R"({"extra":{"a":1}})", nullptr},
  };
  // Each case gets a folder and a Desktop of its own, so no file or log line carries over. Text
  // that doesn't parse and a member of the wrong type are both damage; a null or absent list
  // merely means no targets.
  for (const auto& c : cases) {
    fakes::ConfigHome home;
    writeText(home.settingsPath(), c.content);
    StartedDesktop s;
    State st = s.desktop->GetState();
    EXPECT_TRUE(st.Items.empty()) << c.content;
    // The page must get an empty array even where the file said null.
    EXPECT_EQ(toJson(st)["items"], Json::array());
    if (c.logPrefix) {
      ASSERT_EQ(st.Logs.size(), 1u) << c.content;
      EXPECT_EQ(st.Logs[0].Message.rfind(c.logPrefix, 0), 0u) << st.Logs[0].Message;
      EXPECT_EQ(*readFile(home.settingsPath()), c.content);  // left untouched
    } else {
      EXPECT_TRUE(st.Logs.empty()) << c.content;
    }
  }
}

// A settings file that cannot be decoded is kept as settings.json.corrupt
// (an older copy replaced) before the first save replaces it, and the log
// line says so.
TEST(DesktopState, DamagedFileIsKeptBesideItBeforeTheFirstSave) {
  fakes::ConfigHome home;
  const std::string corrupt = home.settingsPath() + ".corrupt";
  writeText(corrupt, "an older damaged file");
  // Cut off in the middle of the array, as an interrupted write could leave it.
  writeText(home.settingsPath(), R"({"items":[)");
  StartedDesktop s;
  State st = s.desktop->GetState();
  ASSERT_EQ(st.Logs.size(), 1u);
  EXPECT_EQ(st.Logs[0].Message.rfind("配置文件损坏，未加载：", 0), 0u);
  EXPECT_NE(st.Logs[0].Message.find("；原文件已另存为 settings.json.corrupt"), std::string::npos)
      << st.Logs[0].Message;
  // The copy is made at start, before any save, and takes the place of the older one.
  EXPECT_EQ(*readFile(corrupt), R"({"items":[)");
  ASSERT_TRUE(s.desktop->SaveBark("https://api.day.app/KEY"));
  // The save must not copy again, or the now valid settings would replace the damaged text that
  // the copy is there to keep.
  EXPECT_EQ(*readFile(corrupt), R"({"items":[)");
  EXPECT_TRUE(readSavedSettings(*readFile(home.settingsPath())));
  struct stat mode {};
  ASSERT_EQ(::stat(corrupt.c_str(), &mode), 0);
  EXPECT_EQ(mode.st_mode & 0777, 0600u);
}

// Where the copy cannot be made at start, saves fail and leave the damaged
// file in place until it can.
TEST(DesktopState, DamagedFileIsNotReplacedWithoutItsCopy) {
  fakes::ConfigHome home;
  const std::string corrupt = home.settingsPath() + ".corrupt";
  // A folder that isn't empty stands where the copy belongs, so the copy can't be put in place.
  std::filesystem::create_directories(corrupt + "/in-the-way");
  writeText(home.settingsPath(), "not json");
  StartedDesktop s;
  State st = s.desktop->GetState();
  ASSERT_EQ(st.Logs.size(), 1u);
  EXPECT_NE(st.Logs[0].Message.find("；另存为 settings.json.corrupt 失败："), std::string::npos)
      << st.Logs[0].Message;
  EXPECT_FALSE(s.desktop->SaveBark("https://api.day.app/KEY"));
  // A failed save leaves the old value in memory as well, so the page doesn't show an address that
  // would be gone at the next start.
  EXPECT_FALSE(s.desktop->GetState().BarkConfigured);
  EXPECT_EQ(*readFile(home.settingsPath()), "not json");
  std::filesystem::remove_all(corrupt);
  // The copy is tried again at each save while it is still owed. With the obstacle removed it
  // succeeds, and only then is the damaged file replaced.
  ASSERT_TRUE(s.desktop->SaveBark("https://api.day.app/KEY"));
  EXPECT_EQ(*readFile(corrupt), "not json");
}

TEST(DesktopState, NoConfigFolderIsLoggedAndDisablesSaving) {
  // Both variables have to go, because HOME is the fallback for the configuration folder when
  // XDG_CONFIG_HOME is unset.
  fakes::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  fakes::ScopedEnv home("HOME", std::nullopt);
  StartedDesktop s;
  State st = s.desktop->GetState();
  ASSERT_EQ(st.Logs.size(), 1u);
  EXPECT_EQ(st.Logs[0].Message.rfind("无法定位配置目录：", 0), 0u);
  EXPECT_EQ(s.desktop->settingsPath(), "");
}

TEST(DesktopState, SaveWritesExactlyItemsAndBark) {
  fakes::ConfigHome home;
  writeText(home.settingsPath(),
            std::string(R"({"items":[)") + kTarget + R"(],"bark":"https://b.example/k"})");
  ManualClock clock;
  // Used without a Desktop so that save can be called on its own, with nothing changed since the
  // load.
  MonitorState monitor(clock);
  monitor.loadSettings();
  ::chmod(home.settingsPath().c_str(), 0644);
  // The file was opened up to 0644 just before, so the check below shows that a save sets the mode
  // anew and doesn't inherit it.
  Status saved = monitor.save();
  ASSERT_TRUE(saved) << saved.error().message();
  std::string text = *readFile(home.settingsPath());
  // The ordered type keeps members as they stand in the text; the plain one would sort them and
  // put "bark" before "items".
  auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "bark"}));
  EXPECT_EQ(text.substr(0, 14), "{\n  \"items\": [");
  struct stat st {};
  ASSERT_EQ(::stat(home.settingsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file may stay behind after a successful save.
  EXPECT_FALSE(std::filesystem::exists(home.settingsPath() + ".tmp"));
}

TEST(DesktopState, LogKeepsNewest100InOrder) {
  fakes::ConfigHome home;
  StartedDesktop s;
  for (int i = 0; i < 250; ++i) s.desktop->addLog("line " + std::to_string(i));
  State st = s.desktop->GetState();
  ASSERT_EQ(st.Logs.size(), 100u);
  EXPECT_EQ(st.Logs.front().Message, "line 150");
  EXPECT_EQ(st.Logs.back().Message, "line 249");
  EXPECT_EQ(st.Logs.back().Time.size(), 8u);
}

TEST(DesktopState, SnapshotSharesNothing) {
  fakes::ConfigHome home;
  writeText(home.settingsPath(), std::string(R"({"items":[)") + kTarget + "]}");
  StartedDesktop s;
  s.desktop->addLog("a");
  State first = s.desktop->GetState();
  // Changes to a snapshot must not reach the Desktop, so the second one is compared after the
  // first was altered and emptied.
  first.Items[0].Status = "changed";
  first.Items.clear();
  first.Logs.clear();
  State second = s.desktop->GetState();
  ASSERT_EQ(second.Items.size(), 1u);
  EXPECT_EQ(second.Items[0].Status, "等待");
  EXPECT_EQ(second.Logs.size(), 1u);
}

TEST(DesktopState, PauseTurnsQueryingBackToWaiting) {
  fakes::ConfigHome home;
  writeText(home.settingsPath(), std::string(R"({"items":[)") + kTarget + "]}");
  StartedDesktop s;
  // Pausing while nothing runs is allowed and leaves the paused state as it is.
  s.desktop->Pause();
  State st = s.desktop->GetState();
  EXPECT_FALSE(st.Running);
  EXPECT_EQ(st.Phase, "已暂停");
  EXPECT_EQ(st.NextAt, 0);

  // The same on the monitor state itself, with a target in "查询中"; a stale
  // generation never writes.
  const std::string id = "cn:R683:MYEV3CH/A";
  MonitorState monitor(s.clock);
  monitor.loadSettings();
  // Both the result and the ticket inside it are tested, since begin can succeed without giving a
  // ticket.
  auto ticket = monitor.begin(Context::background());
  ASSERT_TRUE(ticket && *ticket);
  const uint64_t gen = (*ticket)->gen;
  EXPECT_TRUE(monitor.update(gen, id, "查询中", ""));
  // Pausing ends the generation, so an answer that arrives late with the old number is refused and
  // can't overwrite the waiting status. The number 0 is refused as well.
  monitor.pause();
  EXPECT_EQ(monitor.snapshot().Items[0].Status, "等待");
  EXPECT_FALSE(monitor.update(gen, id, "有货", ""));
  EXPECT_FALSE(monitor.update(0, id, "查询中", ""));
}

TEST(DesktopState, FixedPagesOpenThroughTheShell) {
  fakes::ConfigHome home;
  StartedDesktop s;
  s.desktop->OpenShop();
  s.desktop->OpenUsageArticle();
  s.desktop->OpenFeedback();
  // The expected addresses come from the default Endpoints, so the test follows them when they
  // change and checks only which page each call opens, and in what order.
  Endpoints e;
  EXPECT_EQ(s.shell.openedURLs(),
            (std::vector<std::string>{e.shopPage, e.usageArticle, e.feedbackPage}));
}

}  // namespace
}  // namespace tingchao
