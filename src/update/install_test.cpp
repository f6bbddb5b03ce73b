// InstallUpdate end to end: a loopback release host, stand-in macOS tools,
// and an installed test bundle under folder names that hold spaces, quotes
// and "$". The launcher really starts and the scripts really run.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/fakes/fake_mac_tools.h"
#include "tests/fakes/update_bed.h"
#include "tests/support/files.h"
#include "update/updater.h"

namespace tingchao {
namespace {

namespace fs = std::filesystem;
using fakes::ReleaseAnswer;
using fakes::ReleaseHost;
using fakes::waitUntil;

// The bed's folders hold spaces, quotes and "$".
struct InstallBed : fakes::UpdateBed<fakes::FakeMacTools> {
  // The base class gets the folder names and is built first; the members below follow, so `target`
  // is ready when the body writes the installed bundle.
  InstallBed() : UpdateBed("/It's \"our\" $HOME", "tmp dir") {
    fakes::writeBundle(target, kBundleIdentifier, "2.0.29", "old");
  }

  std::string apps = root + "/Applications";
  std::string target = apps + "/" + kBundleName;
  std::string executable = target + "/Contents/MacOS/tingchao";
  std::string staging = base.str() + "/staging";

  // Publishes v2.1.0 with a zip of `entry` from the staging folder.
  void publish(const std::string& entry = kBundleName) {
    std::string zip = fakes::zipEntry(staging, entry);
    // A failed ASSERT returns from this function only: the test is marked as failed but goes on,
    // with nothing published.
    ASSERT_FALSE(zip.empty());
    publishBytes(zip);
  }
  void publishBytes(const std::string& bytes) {
    // The checksum file has the usual sha256sum form, digest, two spaces and file name. The digest
    // is taken from the same bytes, so it matches until a test replaces it.
    host.publish("v2.1.0", bytes,
                 sha256Hex(bytes) + "  " + ReleaseHost::packageName("2.1.0") + "\n");
  }
  // The defaults describe a bundle that is accepted; a test for a refusal changes the one argument
  // it is about.
  void stageBundle(const std::string& id = kBundleIdentifier, const std::string& version = "2.1.0",
                   bool signedBundle = true, const std::string& name = kBundleName) {
    fakes::writeBundle(staging + "/" + name, id, version, "new", signedBundle);
  }

  std::unique_ptr<githubUpdater> updater(std::string exe = "", MacInstallTools* tools = nullptr) {
    UpdateSystem system;
    system.platform = UpdatePlatform::kMacOS;
    system.macTools = tools ? *tools : fake.tools();
    system.executablePath = exe.empty() ? executable : exe;
    return newUpdater(system);
  }

  bool targetHas(const std::string& marker) const {
    return fs::exists(target + "/Contents/" + marker);
  }
};

TEST(InstallUpdate, WithoutTheSystemToolsAsksForAManualDownload) {
  InstallBed bed;
  bed.stageBundle();
  bed.publish();
  MacInstallTools system;  // the macOS paths, absent on this system
  // Where the real tools exist this refusal cannot be provoked, and going on would use them for
  // real.
  if (system.missing().empty()) GTEST_SKIP() << "the system's own tools are present";
  int launched = 0;
  Status s = bed.updater("", &system)->InstallUpdate(Context::background(), [&] { ++launched; });
  ASSERT_FALSE(s);
  EXPECT_EQ(
      s.error().message(),
      "当前系统不支持自动安装更新（缺少 /usr/bin/ditto），请打开下载页面手动下载并安装新版本");
  // The tools are checked before the first request, so not even the release query is sent.
  EXPECT_TRUE(bed.host.requests().empty()) << "nothing may be downloaded";
  EXPECT_TRUE(bed.updateFolders().empty());
  EXPECT_EQ(launched, 0);
}

// InstallUpdate reports success once the launcher is started, not once the swap is done. The old
// bundle therefore stays until the application's process ends, and the rest happens in the
// background.
TEST(InstallUpdate, InstallsAndReopensTheNewVersion) {
  InstallBed bed;
  bed.stageBundle();
  bed.publish();
  int launched = 0;
  Status s = bed.updater()->InstallUpdate(Context::background(), [&] { ++launched; });
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(launched, 1);

  auto folders = bed.updateFolders();
  ASSERT_EQ(folders.size(), 1u);
  const std::string root = folders[0];
  for (const char* script : {"/replace.sh", "/launch-update.sh"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root + script).c_str(), &st), 0) << script;
    // The mask drops the file type bits and leaves the permissions: the owner may do everything,
    // others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << script;
  }
  struct stat st {};
  ASSERT_EQ(::stat((root + "/" + ReleaseHost::packageName("2.1.0")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The launcher waits for the application to quit.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The pause is longer than one 0.2 s round of the script's wait, which gives a swap that did not
  // wait for the process time to show.
  EXPECT_TRUE(bed.targetHas("old"));

  bed.app.kill();
  // Removing the folder is the launcher's last step, after the swap and the reopening, so the
  // checks below need no waiting of their own.
  ASSERT_TRUE(waitUntil([&] { return !fs::exists(root); })) << support::readTextFile(bed.log);
  EXPECT_TRUE(bed.targetHas("new"));
  EXPECT_FALSE(bed.targetHas("old"));
  EXPECT_FALSE(fs::exists(bed.apps + "/." + kBundleName + ".backup-2.1.0"));
  EXPECT_EQ(bed.fake.opened(), bed.target + "\n");
  std::string log = support::readTextFile(bed.log);
  EXPECT_NE(log.find(" installing 2.1.0\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" installed 2.1.0\n"), std::string::npos) << log;
}

TEST(InstallUpdate, RefusedPackagesLeaveNothingBehind) {
  const std::string unpacked = std::string("更新包中没有有效的 ") + kBundleName;
  const struct {
    const char* what;
    std::function<void(InstallBed&)> prepare;
    std::string message;  // exact, or a prefix when it ends with "："
  } cases[] = {
      {"bundle under another name",
       [](InstallBed& b) {
         // The bundle is valid in identifier, version and signature, so its name alone causes the
         // refusal.
         b.stageBundle(kBundleIdentifier, "2.1.0", true, "墨川听潮.app");
         b.publish("墨川听潮.app");
       },
       unpacked},
      {"symbolic link of the right name",
       [](InstallBed& b) {
         b.stageBundle(kBundleIdentifier, "2.1.0", true, "real.app");
         // The link is relative and the whole staging folder is packed, so it still points at a
         // valid bundle after unpacking. It is refused for being a link, not for being broken.
         fs::create_directory_symlink("real.app", b.staging + "/" + kBundleName);
         b.publish(".");
       },
       unpacked},
      {"other bundle identifier",
       [](InstallBed& b) {
         b.stageBundle("com.example.other");
         b.publish();
       },
       "更新包 Bundle ID 校验失败"},
      {"version 2.1 for release 2.1.0",
       [](InstallBed& b) {
         // Versions have to match as text: 2.1 is not accepted for 2.1.0.
         b.stageBundle(kBundleIdentifier, "2.1");
         b.publish();
       },
       "更新包版本校验失败：期望 2.1.0，实际 2.1"},
      {"signature refused",
       [](InstallBed& b) {
         b.stageBundle(kBundleIdentifier, "2.1.0", false);
         b.publish();
       },
       "更新包签名校验失败："},
      {"not a zip archive", [](InstallBed& b) { b.publishBytes("not a zip archive"); },
       "解压更新包失败："},
      {"wrong digest",
       [](InstallBed& b) {
         b.stageBundle();
         b.publish();
         // Has to follow publish(), which sets a matching checksum. The new one is a well-formed
         // digest of other bytes, so the comparison fails and not the reading of the file.
         b.host.setAsset(ReleaseHost::packageName("2.1.0") + ".sha256",
                         ReleaseAnswer{.body = sha256Hex("other")});
       },
       "更新包 SHA-256 校验失败，已停止安装"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bed for each case, so that no folder, log or published asset carries over.
    InstallBed bed;
    c.prepare(bed);
    int launched = 0;
    Status s = bed.updater()->InstallUpdate(Context::background(), [&] { ++launched; });
    ASSERT_FALSE(s);
    const std::string colon = "：";
    // The full-width colon takes several bytes in UTF-8, so the ending is compared over
    // colon.size() bytes and not as one character.
    bool prefixOnly = c.message.size() > colon.size() &&
                      c.message.compare(c.message.size() - colon.size(), colon.size(), colon) == 0;
    if (prefixOnly) {
      EXPECT_EQ(s.error().message().rfind(c.message, 0), 0u) << s.error().message();
      EXPECT_GT(s.error().message().size(), c.message.size()) << "the tool's words are missing";
    } else {
      EXPECT_EQ(s.error().message(), c.message);
    }
    EXPECT_TRUE(bed.updateFolders().empty());
    EXPECT_TRUE(bed.targetHas("old"));
    EXPECT_EQ(launched, 0);
    // Both scripts open the log before doing anything else, so a missing log means neither got
    // going.
    EXPECT_FALSE(fs::exists(bed.log)) << "no script ran";
  }
}

TEST(InstallUpdate, RefusesCopiesThatAreNotInstalled) {
  InstallBed bed;
  bed.stageBundle();
  bed.publish();
  const std::string translocated =
      bed.base.str() + "/private/var/folders/T/AppTranslocation/4F1C/d/" + kBundleName;
  // A complete bundle with the right identifier, so only its AppTranslocation folder can be the
  // reason for the refusal.
  fakes::writeBundle(translocated, kBundleIdentifier, "2.0.29", "old");
  const std::string loose = bed.base.str() + "/build/tingchao";
  // The file has to exist: a missing one would fail earlier, when the path is resolved, as in the
  // last case below.
  support::writeTextFile(loose, "#!/bin/sh\n", 0755);
  const struct {
    std::string exe;
    std::string message;
  } cases[] = {
      {translocated + "/Contents/MacOS/tingchao",
       "请先把 App 拖入“应用程序”文件夹并重新打开，再使用 OTA 更新"},
      {loose, "OTA 更新只能从已安装的 .app 中运行"},
      {bed.base.str() + "/missing.app/Contents/MacOS/tingchao", "无法解析当前应用路径："},
  };
  for (const auto& c : cases) {
    Status s = bed.updater(c.exe)->InstallUpdate(Context::background(), [] {});
    ASSERT_FALSE(s) << c.exe;
    // Compared as a prefix, because the message about an unresolved path goes on after its colon.
    EXPECT_EQ(s.error().message().rfind(c.message, 0), 0u) << s.error().message();
    EXPECT_TRUE(bed.updateFolders().empty()) << c.exe;
  }
}

TEST(InstallUpdate, NothingNewerMeansNothingToInstall) {
  InstallBed bed;
  // The release has the installed bundle's version and lists no assets, so the answer must come
  // from comparing versions and not from a missing package.
  bed.host.setLatestDocument(ReleaseHost::releaseDocument("v2.0.29", {}));
  Status s = bed.updater()->InstallUpdate(Context::background(), [] {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "当前已是最新版本");
  EXPECT_TRUE(bed.updateFolders().empty());
  // A failed check must be reported as such and not be taken for "nothing newer".
  bed.host.setLatest(ReleaseAnswer{.status = 404});
  s = bed.updater()->InstallUpdate(Context::background(), [] {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "检查 GitHub 更新失败：HTTP 404");
}

TEST(InstallUpdate, SecondCallWhileOneRunsFailsAtOnce) {
  InstallBed bed;
  bed.host.setLatestDocument(ReleaseHost::releaseDocument("v2.0.29", {}));
  // Holding the answer keeps the first call inside its release check for as long as the test
  // needs.
  bed.host.hold(ReleaseHost::kLatestPath);
  // The calls share this one object, so the second meets the state left by the first.
  auto updater = bed.updater();
  auto first = std::async(std::launch::async,
                          [&] { return updater->InstallUpdate(Context::background(), [] {}); });
  // Without this wait the second call could start before the first had begun, and then it would
  // not be the one refused.
  ASSERT_TRUE(bed.host.waitForRequests(ReleaseHost::kLatestPath, 1));
  Status second = updater->InstallUpdate(Context::background(), [] {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "更新正在下载，请稍候");
  // Must come before first.get(), which would otherwise wait for an answer that is still held
  // back.
  bed.host.releaseHeld();
  Status firstResult = first.get();
  ASSERT_FALSE(firstResult);
  EXPECT_EQ(firstResult.error().message(), "当前已是最新版本");
  // The flag is cleared once the first call ends.
  Status third = updater->InstallUpdate(Context::background(), [] {});
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message(), "当前已是最新版本");
}

}  // namespace
}  // namespace tingchao
