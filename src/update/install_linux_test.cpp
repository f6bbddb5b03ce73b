// The Linux release and its installation against a loopback release host,
// with stand-ins for pkexec, apt-get and dpkg-query and real Debian packages
// built for the test: which asset is offered, what is refused before the
// password is asked for, and a good update verified, installed and
// restarted in that order.
#include "update/install_linux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/fakes/fake_linux_tools.h"
#include "tests/fakes/update_bed.h"
#include "tests/support/files.h"
#include "update/updater.h"

namespace tingchao {
namespace {

namespace fs = std::filesystem;
using fakes::ReleaseAnswer;
using fakes::ReleaseHost;

using fakes::waitUntil;

// The answers are checked against one fixed path. A name that only begins like the package, or a
// file that only begins like the path, must not count as owned, since ownership decides whether
// this copy may be updated.
TEST(DebPackage, NamesAndAnswersOfThePackageTools) {
  EXPECT_EQ(debPackageName("2.1.0"), ReleaseHost::debName("2.1.0"));
  struct Case {
    const char* output;
    bool owned;
  } cases[] = {
      {"tingchao: /usr/bin/tingchao\n", true},
      {"tingchao:amd64: /usr/bin/tingchao\n", true},
      {"other, tingchao: /usr/bin/tingchao\n", true},
      {"tingchao-extra: /usr/bin/tingchao\n", false},
      {"tingchao: /usr/bin/tingchao-helper\n", false},
      {"diversion by x from: /usr/bin/tingchao\n", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dpkgOwns(c.output, "/usr/bin/tingchao"), c.owned) << c.output;
  DebFields f = parseDebFields("Package: tingchao\nVersion: 2.1.0\n");
  EXPECT_EQ(f.package, "tingchao");
  EXPECT_EQ(f.version, "2.1.0");
}

// A release host, the stand-in tools, a running "application" and the
// installed executable the package manager owns.
struct LinuxBed : fakes::UpdateBed<fakes::FakeLinuxTools> {
  // The installed program: its restart appends to the calls file.
  std::string executable = base.str() + "/usr/bin/tingchao";

  LinuxBed() {
    support::writeTextFile(
        executable,
        "#!/bin/sh\nprintf '%s\\n' \"restarted $*\" >>" + shellQuote(fake.callsPath()) + "\n",
        0755);
  }

  // Package and version go into the package itself, while the listed file name stays that of
  // 2.1.0. The checksum is computed from the bytes actually built, so a package with another name
  // or version passes the SHA-256 check and is stopped only by its own fields. The bytes are
  // returned for tests that alter them.
  std::string publish(const std::string& package = "tingchao", const std::string& version = "2.1.0",
                      const std::string& tag = "v2.1.0") {
    std::string deb = fakes::buildDeb(base.str(), package, version);
    // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void.
    EXPECT_FALSE(deb.empty());
    host.publishDeb(tag, deb, sha256Hex(deb) + "  " + ReleaseHost::debName("2.1.0") + "\n");
    return deb;
  }

  // A new updater for each call, so a test can change a marker or the tools and ask again.
  std::unique_ptr<githubUpdater> updater(std::optional<LinuxInstallTools> tools = std::nullopt) {
    UpdateSystem system;
    system.platform = UpdatePlatform::kLinux;
    system.linuxTools = tools ? *tools : fake.tools();
    system.executablePath = executable;
    // Set explicitly, since the fallback would be the arguments of the test program itself.
    system.restartArgs = std::vector<std::string>{"--headless", "--listen", "127.0.0.1:0"};
    return newUpdater(system);
  }
};

// Whether a release is offered and whether this copy can install it are separate answers: in the
// cases with an unowned program or an absent tool, latest still succeeds and only canInstall turns
// false. A release without the .deb is an error instead.
TEST(LinuxRelease, OffersTheDebAndSaysWhetherThisCopyCanInstallIt) {
  LinuxBed bed;
  bed.publish();
  auto r = bed.updater()->latest(Context::background());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->info.available);
  EXPECT_EQ(r->assetName, "tingchao_2.1.0_amd64.deb");
  EXPECT_EQ(r->checksumURL, bed.host.assetURL("tingchao_2.1.0_amd64.deb.sha256"));
  EXPECT_TRUE(r->info.canInstall);
  EXPECT_EQ(toJson(r->info)["canInstall"], true);
  // Exactly one call: looking for a release asks who owns the program and runs no other tool.
  EXPECT_EQ(bed.fake.calls(), "dpkg-query -S " + bed.executable + "\n");

  // A program built from source: the package manager does not own it.
  bed.fake.setMarker("not-owned");
  r = bed.updater()->latest(Context::background());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->info.canInstall);
  // Without pkexec.
  LinuxInstallTools missing = bed.fake.tools();
  // A path at which no file exists, so the tool counts as absent while the others stay in place.
  missing.pkexec = bed.base.str() + "/no/pkexec";
  r = bed.updater(missing)->latest(Context::background());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->info.canInstall);

  // The macOS package alone is not a Linux release.
  std::string zip = "zip bytes";
  bed.host.publish("v2.1.0", zip, sha256Hex(zip));
  r = bed.updater()->latest(Context::background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kDebPackageMissing);
}

// Each row starts from a good release and breaks one thing, listed roughly by how it is caught:
// the download and its listing first, then the fields inside a package whose checksum is right.
// The exact error text matters, because it shows that the intended check stopped the update and
// not an earlier one.
TEST(LinuxRelease, RefusedReleasesNeverReachThePassword) {
  struct Case {
    const char* what;
    std::function<void(LinuxBed&)> setup;
    std::string error;
  } cases[] = {
      {"tampered package",
       [](LinuxBed& b) {
         std::string deb = b.publish();
         // Flips one bit in the middle. The length stays the same and the published checksum is
         // still that of the untouched package, so only the hash can tell.
         deb[deb.size() / 2] ^= 1;
         b.host.setAsset(ReleaseHost::debName("2.1.0"), ReleaseAnswer{.body = deb});
       },
       "更新包 SHA-256 校验失败，已停止安装"},
      {"listed size 0",
       [](LinuxBed& b) {
         b.publish();
         const std::string name = ReleaseHost::debName("2.1.0");
         b.host.setLatestDocument(ReleaseHost::releaseDocument(
             "v2.1.0", {{name, b.host.assetURL(name), 0},
                        {name + ".sha256", b.host.assetURL(name + ".sha256"), 90}}));
       },
       "GitHub 更新包大小异常"},
      {"foreign host",
       [](LinuxBed& b) {
         b.publish();
         const std::string name = ReleaseHost::debName("2.1.0");
         // Only the package's address points to the other host; the checksum file stays where it
         // was.
         b.host.setLatestDocument(ReleaseHost::releaseDocument(
             "v2.1.0", {{name, b.host.untrustedBase() + ReleaseHost::assetPath(name), 1000},
                        {name + ".sha256", b.host.assetURL(name + ".sha256"), 90}}));
       },
       "GitHub 更新下载地址不可信"},
      {"redirect to a foreign host",
       [](LinuxBed& b) {
         b.publish();
         // The listed address is in order here, so the refusal has to come from checking where the
         // redirect leads.
         b.host.setAsset(
             ReleaseHost::debName("2.1.0"),
             ReleaseAnswer{.status = 302, .location = b.host.untrustedBase() + "/elsewhere"});
       },
       "下载更新包失败：下载重定向地址不可信"},
      {"no checksum file",
       [](LinuxBed& b) {
         b.publish();
         const std::string name = ReleaseHost::debName("2.1.0");
         b.host.setLatestDocument(
             ReleaseHost::releaseDocument("v2.1.0", {{name, b.host.assetURL(name), 1000}}));
       },
       kDebPackageMissing},
      {"another package", [](LinuxBed& b) { b.publish("tingchao-evil"); }, "更新包名称校验失败"},
      {"another version", [](LinuxBed& b) { b.publish("tingchao", "2.1"); },
       "更新包版本校验失败：期望 2.1.0，实际 2.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh bed for each row, so the calls, folders and release of one case cannot affect the
    // next.
    LinuxBed bed;
    c.setup(bed);
    int launched = 0;
    Status s = bed.updater()->InstallUpdate(Context::background(), [&] { ++launched; });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
    // A refused release must leave no trace: no password asked for, no callback to quit the
    // application, and no download folder left behind.
    EXPECT_EQ(bed.fake.calls().find("pkexec"), std::string::npos) << bed.fake.calls();
    EXPECT_EQ(launched, 0);
    EXPECT_TRUE(bed.updateFolders().empty());
  }
}

TEST(LinuxInstall, VerifiesInstallsAndRestartsInOrder) {
  LinuxBed bed;
  bed.publish();
  // The callback adds a line to the calls file, which shows when it runs relative to the tools. It
  // does not end the application; the test does that later, to separate the waiting from the
  // restart.
  Status s = bed.updater()->InstallUpdate(Context::background(), [&] {
    // Pausing and quitting, as the application does.
    support::writeTextFile(bed.fake.callsPath(), bed.fake.calls() + "pause and quit\n");
  });
  ASSERT_TRUE(s) << s.error().message();
  const std::string file = bed.tmp + "/";
  std::string calls = bed.fake.calls();
  // The new version is not started while this one runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(bed.fake.calls(), calls);
  EXPECT_TRUE(bed.updateFolders().empty()) << "the installed package is not kept";

  // Ends the process the launcher is waiting for. The restart then happens in another process, so
  // it has to be polled for.
  bed.app.kill();
  ASSERT_TRUE(waitUntil([&] { return bed.fake.calls().find("restarted") != std::string::npos; }))
      << bed.fake.calls() << support::readTextFile(bed.log);
  calls = bed.fake.calls();
  // dpkg-query (the check at the start), then the package manager, then the
  // pause and quit, then the new version with this one's arguments.
  std::vector<std::string> lines;
  // The split needs a newline after the last line too, which the writers shown here add.
  for (size_t pos = 0; pos < calls.size();) {
    size_t end = calls.find('\n', pos);
    lines.push_back(calls.substr(pos, end - pos));
    pos = end + 1;
  }
  // Stops on a wrong count, because the lines are indexed up to 4 below.
  ASSERT_EQ(lines.size(), 5u) << calls;
  EXPECT_EQ(lines[0], "dpkg-query -S " + bed.executable);
  // rfind with position 0 is a test for the beginning. The folder between this prefix and the file
  // name is not known in advance, so the two ends are checked separately.
  EXPECT_EQ(lines[1].rfind("pkexec " + bed.fake.tools().aptGet + " install -y " + file, 0), 0u)
      << lines[1];
  EXPECT_NE(lines[1].find("/tingchao_2.1.0_amd64.deb"), std::string::npos);
  EXPECT_EQ(lines[2].rfind("apt-get install -y " + file, 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "pause and quit");
  // The arguments set in the bed have passed through the launcher's "$@" unchanged and in order.
  EXPECT_EQ(lines[4], "restarted --headless --listen 127.0.0.1:0");
  // The package really was the release's: unpacked, its program runs.
  auto run = runTool(bed.fake.root() + "/usr/bin/tingchao", {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->output, "tingchao 2.1.0\n");
  std::string log = support::readTextFile(bed.log);
  // The first two entries are written by the updater and the third by the launcher script, so this
  // also shows that both append to the same file. The leading space skips the time stamp.
  EXPECT_NE(log.find(" installing 2.1.0\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" installed 2.1.0\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" starting 2.1.0\n"), std::string::npos) << log;
}

// The two markers reach different branches after pkexec: a refusal has a fixed message, while a
// failed apt-get is reported with the last non-blank lines of its output, at most three, here two.
TEST(LinuxInstall, ARefusedPasswordOrAFailedInstallChangesNothing) {
  struct Case {
    const char* marker;
    std::string error;
  } cases[] = {
      {"refuse", "未获得管理员授权，更新没有安装"},
      {"apt-fail",
       "安装更新包失败：Reading package lists...\n"
       "E: Sub-process /usr/bin/dpkg returned an error code (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    LinuxBed bed;
    bed.publish();
    bed.fake.setMarker(c.marker);
    int launched = 0;
    Status s = bed.updater()->InstallUpdate(Context::background(), [&] { ++launched; });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_EQ(launched, 0);
    EXPECT_TRUE(bed.updateFolders().empty());
    EXPECT_FALSE(fs::exists(bed.fake.root() + "/usr/bin/tingchao"));
    // Ending the application gives a launcher started by mistake its signal to go on; with the
    // application still running, the absence of a restart would prove nothing.
    bed.app.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(bed.fake.calls().find("restarted"), std::string::npos) << bed.fake.calls();
  }
}

// Ownership is checked before the network is touched: the host sees no request at all, not even
// one for the release listing.
TEST(LinuxInstall, ASourceBuildDownloadsNothing) {
  LinuxBed bed;
  bed.publish();
  bed.fake.setMarker("not-owned");
  Status s = bed.updater()->InstallUpdate(Context::background(), [] {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "当前程序不是从 tingchao 软件包安装的，无法自动更新；请通过软件包或源代码更新");
  EXPECT_TRUE(bed.host.requests().empty());
  EXPECT_EQ(bed.fake.calls().find("pkexec"), std::string::npos);
}

}  // namespace
}  // namespace tingchao
