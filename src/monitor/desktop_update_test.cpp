#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "monitor/desktop.h"
#include "tests/fakes/fake_linux_tools.h"
#include "tests/fakes/fake_mac_tools.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/release_host.h"
#include "tests/fakes/test_env.h"
#include "tests/support/desktop_harness.h"
#include "update/updater.h"

namespace tingchao {
namespace {

namespace fs = std::filesystem;
using fakes::ReleaseAnswer;
using fakes::ReleaseHost;

bool trustLoopback(const Url& u) { return u.scheme == "http" && u.host == "127.0.0.1"; }

const char* kSettings = R"({"items":[{"id":"cn:R683:MYEV3CH/A",
  "area":{"Title":"中国大陆","Locale":"zh_CN","ShortCode":"cn"},
  "store":{"StoreNumber":"R683","CityStoreName":"上海-环球港"},
  "product":{"Title":"iPhone 18 Pro 256GB 深蓝色","Type":"iphone18pro","Code":"MYEV3CH/A"}}]})";

// A started Desktop whose updater talks to a loopback release host and runs
// stand-in macOS tools against a test bundle.
struct UpdateDesktop {
  fakes::ConfigHome home;
  fakes::FakeMacTools fake;
  fakes::TempDir base;
  std::string tmp = base.str() + "/tmp";
  fakes::ScopedEnv tmpdir{"TMPDIR", tmp};
  std::string target = base.str() + "/Applications/" + kBundleName;
  ReleaseHost host;
  fakes::FakeApplication app;
  fakes::RecordingShell shell;
  std::unique_ptr<githubUpdater> updater;
  std::unique_ptr<Desktop> desktop;
  Bridge bridge;

  explicit UpdateDesktop(bool systemTools = false) {
    fs::create_directories(tmp);
    fakes::writeTextFile(home.settingsPath(), kSettings);
    fakes::writeBundle(target, kBundleIdentifier, "2.0.29", "old");
    UpdateSystem system;
    system.platform = UpdatePlatform::kMacOS;
    if (!systemTools) system.macTools = fake.tools();
    system.executablePath = target + "/Contents/MacOS/tingchao";
    system.processID = app.pid();
    HttpClientOptions o;
    o.timeout = std::chrono::seconds(30);
    updater = newGitHubUpdater(host.apiURL(), "2.0.29", std::make_unique<HttpClient>(o),
                               trustLoopback, system);
    DesktopOptions options;
    // The monitoring task's query waits until monitoring stops.
    options.query = [](const Context& ctx, const Area&, const Store&,
                       const std::vector<Product>&) -> Result<Availability> {
      Clock::system().sleepFor(ctx, std::chrono::minutes(5));
      return Error(errCanceled, "context canceled");
    };
    options.queryErrorStatus = [](const Error&) { return std::string("查询失败"); };
    desktop = NewDesktop(updater.get(), std::move(options));
    desktop->startup(Context::background(), shell);
    registerDesktopMethods(bridge, *desktop);
  }
  ~UpdateDesktop() { desktop->shutdown(Context::background()); }

  void publishNewVersion() {
    std::string staging = base.str() + "/staging";
    fakes::writeBundle(staging + "/" + kBundleName, kBundleIdentifier, "2.1.0", "new");
    std::string zip = fakes::zipEntry(staging, kBundleName);
    ASSERT_FALSE(zip.empty());
    host.publish("v2.1.0", zip, sha256Hex(zip));
  }
};

TEST(DesktopUpdate, AppInfoNamesTheRunningSystem) {
  UpdateDesktop d;
  auto r = d.bridge.call("GetAppInfo", Json::array());
  ASSERT_TRUE(r) << r.error().message();
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(dumpJson(*r), dumpJson(Json{{"platform", toLowerASCII(u.sysname)},
                                        {"version", "2.0.29"},
                                        {"repository", "corvanto/tingchao"},
                                        {"updateCheck", true}}));
}

// A build without the release check: no update controls, and a check asks
// nobody.
TEST(DesktopUpdate, WithoutAnUpdaterThereIsNoReleaseCheck) {
  fakes::ConfigHome home;
  testing::StartedDesktop s;
  EXPECT_FALSE(s.desktop->GetAppInfo().updateCheck);
  EXPECT_EQ(toJson(s.desktop->GetAppInfo())["updateCheck"], false);
  auto r = s.desktop->CheckForUpdates();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "更新组件不可用");
}

TEST(DesktopUpdate, CheckForUpdatesAnswersTheReleaseCheck) {
  UpdateDesktop d;
  d.publishNewVersion();
  auto r = d.bridge.call("CheckForUpdates", Json::array());
  ASSERT_TRUE(r) << r.error().message();
  const Json& info = *r;
  EXPECT_EQ(info["currentVersion"], "2.0.29");
  EXPECT_EQ(info["latestVersion"], "2.1.0");
  EXPECT_EQ(info["available"], true);
  EXPECT_EQ(info["name"], "墨川听潮 v2.1.0");
  EXPECT_EQ(info["notes"], "修复若干问题");
  EXPECT_EQ(info["publishedAt"], "2026-09-20T08:00:00Z");
  EXPECT_EQ(info["releaseURL"], "https://github.com/corvanto/tingchao/releases/tag/v2.1.0");
  EXPECT_GT(info["downloadSize"].get<int64_t>(), 0);

  d.host.setLatest(ReleaseAnswer{.status = 403});
  auto failed = d.bridge.call("CheckForUpdates", Json::array());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "检查 GitHub 更新失败：HTTP 403");
}

TEST(DesktopUpdate, OpenDownloadsOpensTheDownloadPage) {
  UpdateDesktop d;
  ASSERT_TRUE(d.bridge.call("OpenDownloads", Json::array()));
  EXPECT_EQ(d.shell.openedURLs(), std::vector<std::string>{Endpoints{}.downloadsPage});
}

TEST(DesktopUpdate, WithoutTheSystemToolsNothingIsDownloadedOrStopped) {
  UpdateDesktop d(/*systemTools=*/true);
  if (MacInstallTools{}.missing().empty()) GTEST_SKIP() << "the system's own tools are present";
  d.publishNewVersion();
  ASSERT_TRUE(d.desktop->Start());
  auto r = d.bridge.call("InstallUpdate", Json::array());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("手动下载"), std::string::npos) << r.error().message();
  EXPECT_TRUE(d.host.requests().empty());
  EXPECT_TRUE(d.desktop->GetState().Running);
  EXPECT_EQ(d.shell.quits(), 0);
}

TEST(DesktopUpdate, InstalledUpdatePausesMonitoringAndQuits) {
  UpdateDesktop d;
  d.publishNewVersion();
  ASSERT_TRUE(d.desktop->Start());
  ASSERT_TRUE(d.desktop->GetState().Running);

  auto r = d.bridge.call("InstallUpdate", Json::array());
  ASSERT_TRUE(r) << r.error().message();
  State st = d.desktop->GetState();
  EXPECT_FALSE(st.Running);
  EXPECT_EQ(st.Phase, "已暂停");
  EXPECT_EQ(d.shell.quits(), 1);

  // The application ends; the launcher swaps the bundle, reopens it and
  // removes the update folder.
  d.app.kill();
  auto finished = [&] {
    for (const auto& e : fs::directory_iterator(d.tmp)) {
      if (e.path().filename().string().rfind("tingchao-update-", 0) == 0) return false;
    }
    return !d.fake.opened().empty();
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!finished() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(finished());
  EXPECT_TRUE(fs::exists(d.target + "/Contents/new"));
  EXPECT_FALSE(fs::exists(d.target + "/Contents/old"));
  EXPECT_EQ(d.fake.opened(), d.target + "\n");
}

// The Linux installation through the bound methods: a refused password
// changes nothing (version, settings file, monitoring); an accepted one
// installs, pauses monitoring and quits.
TEST(DesktopUpdate, LinuxPackageRefusedThenInstalled) {
  fakes::ConfigHome home;
  fakes::writeTextFile(home.settingsPath(), kSettings);
  fakes::FakeLinuxTools fake;
  fakes::TempDir base;
  std::string tmp = base.str() + "/tmp";
  fs::create_directories(tmp);
  fakes::ScopedEnv tmpdir{"TMPDIR", tmp};
  std::string exe = base.str() + "/usr/bin/tingchao";
  fakes::writeTextFile(exe, "#!/bin/sh\n", 0755);
  ReleaseHost host;
  fakes::FakeApplication app;
  fakes::RecordingShell shell;
  UpdateSystem system;
  system.platform = UpdatePlatform::kLinux;
  system.linuxTools = fake.tools();
  system.executablePath = exe;
  system.processID = app.pid();
  system.restartArgs = std::vector<std::string>{};
  HttpClientOptions o;
  o.timeout = std::chrono::seconds(30);
  auto updater = newGitHubUpdater(host.apiURL(), "2.0.29", std::make_unique<HttpClient>(o),
                                  trustLoopback, system);
  DesktopOptions options;
  options.query = [](const Context& ctx, const Area&, const Store&,
                     const std::vector<Product>&) -> Result<Availability> {
    Clock::system().sleepFor(ctx, std::chrono::minutes(5));
    return Error(errCanceled, "context canceled");
  };
  options.queryErrorStatus = [](const Error&) { return std::string("查询失败"); };
  auto desktop = NewDesktop(updater.get(), std::move(options));
  desktop->startup(Context::background(), shell);
  Bridge bridge;
  registerDesktopMethods(bridge, *desktop);

  std::string deb = fakes::buildDeb(base.str(), "tingchao", "2.1.0");
  ASSERT_FALSE(deb.empty());
  host.publishDeb("v2.1.0", deb, sha256Hex(deb));
  auto check = bridge.call("CheckForUpdates", Json::array());
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_EQ((*check)["canInstall"], true);
  ASSERT_TRUE(desktop->SetPreference("skippedVersion", "2.0.30"));
  ASSERT_TRUE(desktop->Start());
  const std::string settingsBefore = fakes::readTextFile(home.settingsPath());

  fake.setMarker("refuse");
  auto refused = bridge.call("InstallUpdate", Json::array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "未获得管理员授权，更新没有安装");
  EXPECT_TRUE(desktop->GetState().Running);
  EXPECT_EQ(desktop->GetState().Phase, "正在查询");
  EXPECT_EQ(shell.quits(), 0);
  EXPECT_EQ(fakes::readTextFile(home.settingsPath()), settingsBefore);
  EXPECT_EQ((*bridge.call("GetAppInfo", Json::array()))["version"], "2.0.29");
  EXPECT_FALSE(fs::exists(fake.root() + "/usr/bin/tingchao"));

  fs::remove(fake.stateDir() + "/refuse");
  auto installed = bridge.call("InstallUpdate", Json::array());
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_FALSE(desktop->GetState().Running);
  EXPECT_EQ(shell.quits(), 1);
  EXPECT_TRUE(fs::exists(fake.root() + "/usr/bin/tingchao"));
  desktop->shutdown(Context::background());
}

}  // namespace
}  // namespace tingchao
