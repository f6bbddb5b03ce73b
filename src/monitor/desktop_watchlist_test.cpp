// Watch-list editing, the Bark address and the 1.x import: what each
// operation adds, the order of its checks, and that a failed save leaves the
// list, the Bark address and the settings file as they were.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sys/stat.h>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/clock.h"
#include "base/files.h"
#include "monitor/desktop.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/test_env.h"
#include "tests/support/desktop_harness.h"
#include "tests/support/files.h"

namespace tingchao {
namespace {

using support::writeTextFile;

std::string fileText(const std::string& path) { return readFile(path).valueOr("<missing>"); }

using testing::StartedDesktop;

// The catalog's iPhone 16 128GB 黑色 of the cn area.
const char* kPart = "MYEV3CH/A";

TEST(AddTargets, AddsFromTheCatalogAndSkipsKnownIDs) {
  fakes::ConfigHome home;
  StartedDesktop s;
  auto n = s.desktop->AddTargets("cn", {"R683", "R320", "R683"}, kPart);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(s.ids(), (std::vector<std::string>{"cn:R683:MYEV3CH/A", "cn:R320:MYEV3CH/A"}));

  Target t = s.desktop->GetState().Items[0];
  EXPECT_EQ(t.area, (Area{"中国大陆", "zh_CN", "cn"}));
  EXPECT_EQ(t.store, (Store{"R683", "上海-环球港", "上海", "上海", "200062"}));
  EXPECT_EQ(t.product, (Product{"iPhone 16 128GB 黑色", "iphone16", kPart, ""}));
  EXPECT_EQ(t.Status, "等待");
  EXPECT_EQ(t.CheckedAt, "");
  EXPECT_EQ(t.Detail, "");

  // Again: nothing added, no error, the file rewritten all the same.
  std::filesystem::remove(home.settingsPath());
  auto again = s.desktop->AddTargets("cn", {"R683"}, kPart);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(s.ids().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(home.settingsPath()));

  auto none = s.desktop->AddTargets("cn", {}, kPart);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);

  // Saved: a new process sees the list.
  StartedDesktop later;
  EXPECT_EQ(later.ids(), s.ids());
}

TEST(AddTargets, Failures) {
  fakes::ConfigHome home;
  StartedDesktop s;
  struct Case {
    const char* area;
    std::vector<std::string> stores;
    const char* part;
    const char* error;
  } cases[] = {
      {"CN", {"R683"}, kPart, "不支持的地区"},
      {"cn", {"R683"}, "", "请先选择产品"},
      {"cn", {"R683"}, "MYEV3ZA/A", "请先选择产品"},
      {"cn", {"R683", "R999", "R320"}, kPart, "门店不属于所选地区"},
      {"cn", {"R428"}, kPart, "门店不属于所选地区"},  // an hk store
  };
  for (const auto& c : cases) {
    auto n = s.desktop->AddTargets(c.area, c.stores, c.part);
    ASSERT_FALSE(n.ok()) << c.part;
    EXPECT_EQ(n.error().message(), c.error);
  }
  EXPECT_TRUE(s.ids().empty());
  EXPECT_FALSE(std::filesystem::exists(home.settingsPath()));
}

TEST(AddTargets, TitleKeepsTwoBlanksForAnEmptyCapacity) {
  fakes::ConfigHome home;
  writeTextFile(home.appDir() + "/catalogs/cn.json",
                R"({"area_code":"cn","products":{"X":[{"Model":"Apple Watch Ultra 4","Capacity":"",
               "Color":"钛金属 · 原色 · GPS + 蜂窝网络","Code":"MU1","Type":"watchultra4",
               "PurchasePath":"/shop/buy-watch/apple-watch-ultra"}]}})");
  StartedDesktop s;
  ASSERT_TRUE(s.desktop->AddTargets("cn", {"R683"}, "MU1").ok());
  Target t = s.desktop->GetState().Items.at(0);
  EXPECT_EQ(t.product.Title, "Apple Watch Ultra 4  钛金属 · 原色 · GPS + 蜂窝网络");
  EXPECT_EQ(t.product.PurchasePath, "/shop/buy-watch/apple-watch-ultra");
}

TEST(AddTargets, RunningIsCheckedAfterProductAndStores) {
  fakes::ConfigHome home;
  StartedDesktop s;
  ASSERT_TRUE(s.desktop->AddTargets("cn", {"R683"}, kPart).ok());
  if (!s.run()) GTEST_SKIP() << "monitoring loop not in this build";
  EXPECT_EQ(s.desktop->AddTargets("cn", {"R320"}, "NOPE").error().message(), "请先选择产品");
  EXPECT_EQ(s.desktop->AddTargets("cn", {"R999"}, kPart).error().message(), "门店不属于所选地区");
  EXPECT_EQ(s.desktop->AddTargets("cn", {"R320"}, kPart).error().message(), "请先暂停监控");
  EXPECT_EQ(s.desktop->RemoveTarget("cn:R683:MYEV3CH/A").error().message(), "请先暂停监控");
  EXPECT_EQ(s.desktop->ClearTargets().error().message(), "请先暂停监控");
  // The Bark address may change while monitoring runs.
  EXPECT_TRUE(s.desktop->SaveBark("https://api.day.app/key/").ok());
  EXPECT_TRUE(s.desktop->GetState().BarkConfigured);

  std::string legacy = home.dir.str() + "/user_settings.json";
  writeTextFile(legacy, R"({"listen_items":{}})");
  s.shell.setDialogResult(legacy);
  EXPECT_EQ(s.desktop->ImportLegacy().error().message(), "请先暂停监控");
  EXPECT_EQ(s.shell.dialogs().size(), 1u);  // the dialog was shown first
  EXPECT_EQ(s.ids(), (std::vector<std::string>{"cn:R683:MYEV3CH/A"}));
  s.desktop->Pause();
}

TEST(RemoveAndClear, ChangeTheListAndSave) {
  fakes::ConfigHome home;
  StartedDesktop s;
  ASSERT_TRUE(s.desktop->AddTargets("cn", {"R683", "R320", "R448"}, kPart).ok());
  std::string before = fileText(home.settingsPath());
  ASSERT_TRUE(s.desktop->RemoveTarget("cn:R999:MYEV3CH/A").ok());
  EXPECT_EQ(s.ids().size(), 3u);
  EXPECT_EQ(fileText(home.settingsPath()), before);

  ASSERT_TRUE(s.desktop->RemoveTarget("cn:R320:MYEV3CH/A").ok());
  EXPECT_EQ(s.ids(), (std::vector<std::string>{"cn:R683:MYEV3CH/A", "cn:R448:MYEV3CH/A"}));
  ASSERT_TRUE(s.desktop->ClearTargets().ok());
  EXPECT_TRUE(s.ids().empty());
  StartedDesktop later;
  EXPECT_TRUE(later.ids().empty());
}

TEST(SaveBark, Validation) {
  fakes::ConfigHome home;
  StartedDesktop s;
  const char* bad = "请输入 Bark 提供的 HTTPS 推送地址";
  struct Case {
    const char* address;
    bool ok;
  } cases[] = {
      // Addresses that do not parse.
      {"https://exa mple.com/k", false},
      {"https://api.day.app/%zz", false},
      {"https://api.day.app/k?x=%4", false},
      {"https://exa\x01mple.com/k", false},
      {"https://api.day.app:99999/k", false},
      {"https://[::1/k", false},
      {"https://api.day.app/a%20b?group=%E4%BD%A0", true},
      {"https://[::1]:8443/k", true},
      {"https://api.day.app/key/", true},
      {"\u3000https://api.day.app/key\u00a0\n", true},
      {"  HTTPS://api.day.app/key  ", true},
      {"http://api.day.app/key", false},
      {"https:///key", false},
      {"https://", false},
      {"https://user:pass@api.day.app/key", false},
      {"https://user@api.day.app/key", false},
      {"api.day.app/key", false},
      {"ftp://api.day.app/key", false},
  };
  for (const auto& c : cases) {
    auto r = s.desktop->SaveBark(c.address);
    EXPECT_EQ(r.ok(), c.ok) << c.address;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), bad);
    }
  }
  EXPECT_TRUE(s.desktop->GetState().BarkConfigured);
  auto saved = parseJson(fileText(home.settingsPath()));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((*saved)["bark"], "HTTPS://api.day.app/key");

  ASSERT_TRUE(s.desktop->SaveBark(" \t ").ok());
  EXPECT_FALSE(s.desktop->GetState().BarkConfigured);
  EXPECT_EQ((*parseJson(fileText(home.settingsPath())))["bark"], "");
}

// Makes every file write of more than a few bytes fail (EFBIG), for root
// too, while it lives.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit small = previous_;
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { lift(); }
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousSignal_);
  }

 private:
  rlimit previous_{};
  void (*previousSignal_)(int) = SIG_DFL;
  bool lifted_ = false;
};

// Save failures: no file can be written while the limit holds.
TEST(ChangeSaveUndo, FailedSaveRestoresMemoryAndFile) {
  fakes::ConfigHome home;
  StartedDesktop s;
  ASSERT_TRUE(s.desktop->AddTargets("cn", {"R683"}, kPart).ok());
  ASSERT_TRUE(s.desktop->SaveBark("https://api.day.app/old").ok());
  const std::string before = fileText(home.settingsPath());
  const State stateBefore = s.desktop->GetState();
  FileSizeLimit noWrites;

  auto expectUnchanged = [&](const char* what) {
    SCOPED_TRACE(what);
    State now = s.desktop->GetState();
    EXPECT_EQ(now.Items, stateBefore.Items);
    EXPECT_EQ(now.BarkConfigured, stateBefore.BarkConfigured);
    EXPECT_EQ(fileText(home.settingsPath()), before);
  };
  EXPECT_FALSE(s.desktop->AddTargets("cn", {"R320"}, kPart).ok());
  expectUnchanged("AddTargets");
  EXPECT_FALSE(s.desktop->RemoveTarget("cn:R683:MYEV3CH/A").ok());
  expectUnchanged("RemoveTarget");
  EXPECT_FALSE(s.desktop->ClearTargets().ok());
  expectUnchanged("ClearTargets");
  EXPECT_FALSE(s.desktop->SaveBark("").ok());
  expectUnchanged("SaveBark");

  std::string legacy = home.dir.str() + "/user_settings.json";
  writeTextFile(legacy, R"({"listen_items":{"a":{"Store":{"StoreNumber":"R320"},
                       "Product":{"Code":"X1"}}}})");
  s.shell.setDialogResult(legacy);
  auto n = s.desktop->ImportLegacy();
  ASSERT_FALSE(n.ok());
  expectUnchanged("ImportLegacy");

  // The old address is still the one in use: once saving works again, a
  // list change writes it back unchanged.
  noWrites.lift();
  ASSERT_TRUE(s.desktop->ClearTargets().ok());
  EXPECT_EQ((*parseJson(fileText(home.settingsPath())))["bark"], "https://api.day.app/old");
}

TEST(ChangeSaveUndo, NoConfigurationFolder) {
  // A relative folder is ignored, and without a home folder there is none.
  fakes::ScopedEnv config("XDG_CONFIG_HOME", "relative/path");
  fakes::ScopedEnv home("HOME", std::nullopt);
  StartedDesktop s;
  auto n = s.desktop->AddTargets("cn", {"R683"}, kPart);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "配置目录不可用");
  EXPECT_TRUE(s.ids().empty());
  EXPECT_EQ(s.desktop->SaveBark("https://api.day.app/k").error().message(), "配置目录不可用");
  EXPECT_FALSE(s.desktop->GetState().BarkConfigured);
}

// ---- 1.x import ----

struct Legacy {
  fakes::ConfigHome home;
  StartedDesktop s;
  std::string path = home.dir.str() + "/old/user_settings.json";
  Result<std::optional<int>> import(const std::string& doc) {
    writeTextFile(path, doc);
    s.shell.setDialogResult(path);
    return s.desktop->ImportLegacy();
  }
};

const char* kLegacyItems = R"({
  "selected_area": "日本", "selected_store": "x", "selected_product": "y",
  "bark_notify_url": "https://api.day.app/legacy",
  "listen_items": {
    "one": {"Store": {"StoreNumber": "R718", "CityStoreName": "Chiyoda-ku-Marunouchi",
                      "Province": "Tokyo", "City": "Chiyoda-ku", "District": "100-0005"},
            "Product": {"Title": "iPhone 16 128GB 黑色", "Type": "iphone16", "Code": "MYEV3J/A",
                        "PurchasePath": ""},
            "Status": "有货", "Time": "yesterday"},
    "two": {"Store": {"StoreNumber": "R005"}, "Product": {"Code": "MYEV3J/A"}, "Time": 17},
    "dup": {"Store": {"StoreNumber": "R718"}, "Product": {"Code": "MYEV3J/A"}},
    "nostore": {"Store": {"StoreNumber": ""}, "Product": {"Code": "MYEV3J/A"}},
    "nocode": {"Store": {"StoreNumber": "R005"}, "Product": {"Code": ""}}
  }})";

TEST(ImportLegacy, ImportsItemsAreaAndBark) {
  Legacy l;
  auto n = l.import(kLegacyItems);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 2);
  auto items = l.s.desktop->GetState().Items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].ID, "jp:R718:MYEV3J/A");
  EXPECT_EQ(items[1].ID, "jp:R005:MYEV3J/A");
  EXPECT_EQ(items[0].area, (Area{"日本", "ja_JP", "jp"}));
  EXPECT_EQ(items[0].store,
            (Store{"R718", "Chiyoda-ku-Marunouchi", "Tokyo", "Chiyoda-ku", "100-0005"}));
  EXPECT_EQ(items[0].product, (Product{"iPhone 16 128GB 黑色", "iphone16", "MYEV3J/A", ""}));
  EXPECT_EQ(items[0].Status, "等待");
  EXPECT_TRUE(l.s.desktop->GetState().BarkConfigured);

  auto dialogs = l.s.shell.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "选择旧版 user_settings.json");
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].displayName, "旧版监控配置");
  EXPECT_EQ(dialogs[0].filters[0].pattern, "*.json");

  // All present already: 0, yet the address is replaced; a missing one clears it.
  auto again = l.import(R"({"selected_area":"日本","listen_items":{"a":{"Store":{"StoreNumber":
      "R718"},"Product":{"Code":"MYEV3J/A"}}}})");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0);
  EXPECT_FALSE(l.s.desktop->GetState().BarkConfigured);
  EXPECT_EQ((*parseJson(fileText(l.home.settingsPath())))["bark"], "");
}

TEST(ImportLegacy, AreaDefaultsToMainlandChina) {
  for (const char* area : {R"("selected_area":"Japan",)", ""}) {
    Legacy l;
    auto n = l.import(std::string("{") + area +
                      R"("listen_items":{"a":{"Store":{"StoreNumber":"R683"},
                         "Product":{"Code":"MYEV3CH/A"}}}})");
    ASSERT_TRUE(n.ok()) << area;
    EXPECT_EQ(l.s.ids(), (std::vector<std::string>{"cn:R683:MYEV3CH/A"}));
    EXPECT_EQ(l.s.desktop->GetState().Items[0].area.ShortCode, "cn");
  }
}

TEST(ImportLegacy, DialogAndFileFailures) {
  Legacy l;
  ASSERT_TRUE(l.s.desktop->SaveBark("https://api.day.app/keep").ok());
  const std::string before = fileText(l.home.settingsPath());

  l.s.shell.setDialogResult(std::string());  // cancelled
  auto cancelled = l.s.desktop->ImportLegacy();
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(cancelled->has_value());

  l.s.shell.setDialogResult(Error("no file dialog in headless mode"));
  EXPECT_EQ(l.s.desktop->ImportLegacy().error().message(), "no file dialog in headless mode");

  l.s.shell.setDialogResult(l.home.dir.str() + "/missing.json");
  auto missing = l.s.desktop->ImportLegacy();
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("missing.json"), std::string::npos);

  for (const char* doc :
       {"not json", R"({"listen_items":[1]})", R"({"bark_notify_url":5})",
        R"({"listen_items":{"a":{"Store":"R1"}}})", R"({"listen_items":{"a":{"Status":3}}})"}) {
    EXPECT_FALSE(l.import(doc).ok()) << doc;
  }
  EXPECT_TRUE(l.s.desktop->GetState().Items.empty());
  EXPECT_TRUE(l.s.desktop->GetState().BarkConfigured);
  EXPECT_EQ(fileText(l.home.settingsPath()), before);
}

TEST(ImportLegacy, TheBridgeAnswersACountOnlyForAChosenFile) {
  // The page tells a closed dialog (null: it says nothing) from a file that
  // added nothing (0: "已导入 0 项监控").
  Legacy l;
  Bridge bridge;
  registerDesktopMethods(bridge, *l.s.desktop);
  writeTextFile(l.path, kLegacyItems);
  struct Case {
    std::string chosen;
    Json answer;
  };
  for (const Case& c : {Case{"", Json(nullptr)}, Case{l.path, Json(2)}, Case{l.path, Json(0)},
                        Case{"", Json(nullptr)}}) {
    l.s.shell.setDialogResult(c.chosen);
    auto answer = bridge.call("ImportLegacy", Json::array());
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, c.answer) << c.chosen;
  }
  EXPECT_EQ(l.s.ids().size(), 2u);
  EXPECT_TRUE(l.s.desktop->GetState().BarkConfigured);
}

TEST(Bridge, WatchListMethodsAreBound) {
  fakes::ConfigHome home;
  StartedDesktop s;
  Bridge bridge;
  registerDesktopMethods(bridge, *s.desktop);
  auto added = bridge.call("AddTargets", Json::array({"cn", Json::array({"R683"}), kPart}));
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(*added, 1);
  auto catalog = bridge.call("GetCatalog", Json::array({"hk"}));
  ASSERT_TRUE(catalog.ok());
  EXPECT_EQ((*catalog)["stores"].size(), 6u);
  EXPECT_EQ((*catalog)["areas"].size(), 7u);
  EXPECT_EQ((*catalog)["products"].size(), 79u);
  auto bad = bridge.call("GetCatalog", Json::array({"CN"}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "不支持的地区");
}

}  // namespace
}  // namespace tingchao
