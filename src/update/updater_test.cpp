// The release check and the downloads against a loopback release host.
#include "update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/fakes/fake_mac_tools.h"
#include "tests/fakes/release_host.h"
#include "tests/fakes/test_env.h"
#include "tests/support/files.h"

namespace tingchao {
namespace {

using fakes::BodyLength;
using fakes::ReleaseAnswer;
using fakes::ReleaseAssetEntry;
using fakes::ReleaseHost;

// Tests trust the loopback host over plain HTTP, under its address only.
bool trustLoopback(const Url& u) { return u.scheme == "http" && u.host == "127.0.0.1"; }

std::unique_ptr<HttpClient> testClient() {
  HttpClientOptions o;
  o.timeout = std::chrono::seconds(30);
  return std::make_unique<HttpClient>(o);
}

std::unique_ptr<githubUpdater> updaterFor(const ReleaseHost& host,
                                          AssetURLCheck check = trustLoopback,
                                          std::string current = "2.0.29") {
  UpdateSystem system;
  system.platform = UpdatePlatform::kMacOS;
  return newGitHubUpdater(host.apiURL(), std::move(current), testClient(), std::move(check),
                          std::move(system));
}

const std::string kPackage2_1_0 = ReleaseHost::packageName("2.1.0");

std::vector<ReleaseAssetEntry> assetsOn(const ReleaseHost& host, int64_t size = 1000) {
  return {{kPackage2_1_0, host.assetURL(kPackage2_1_0), size},
          {kPackage2_1_0 + ".sha256", host.assetURL(kPackage2_1_0 + ".sha256"), 100}};
}

TEST(ReleaseCheck, NewerReleaseWithItsAssets) {
  ReleaseHost host;
  host.setLatestDocument(
      ReleaseHost::releaseDocument("v2.1.0", assetsOn(host, 4096),
                                   Json{{"name", "  墨川听潮 2.1.0 \n"}, {"body", "\n 新功能\n"}}));
  auto r = updaterFor(host)->latest(Context::background());
  ASSERT_TRUE(r) << r.error().message();
  const UpdateInfo& info = r->info;
  EXPECT_EQ(info.currentVersion, "2.0.29");
  EXPECT_EQ(info.latestVersion, "2.1.0");
  EXPECT_TRUE(info.available);
  EXPECT_EQ(info.name, "墨川听潮 2.1.0");
  EXPECT_EQ(info.notes, "新功能");
  EXPECT_EQ(info.publishedAt, "2026-09-20T08:00:00Z");
  EXPECT_EQ(info.releaseURL, "https://github.com/corvanto/tingchao/releases/tag/v2.1.0");
  EXPECT_EQ(info.downloadSize, 4096);
  EXPECT_EQ(r->assetName, kPackage2_1_0);
  EXPECT_EQ(r->assetURL, host.assetURL(kPackage2_1_0));
  EXPECT_EQ(r->checksumURL, host.assetURL(kPackage2_1_0 + ".sha256"));

  auto reqs = host.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, ReleaseHost::kLatestPath);
  EXPECT_EQ(reqs[0].header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(reqs[0].header("X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Mochuan-Tingchao-2.0.29");
}

// Release texts lose the Unicode white space around them, not only ASCII.
TEST(ReleaseCheck, TitleAndNotesTrimmedOfUnicodeSpace) {
  struct {
    const char* name;
    const char* body;
    const char* shownName;
    const char* shownNotes;
  } cases[] = {
      {"\u3000Title\u3000", "\u00a0说明\u2003\n", "Title", "说明"},
      {"\u3000", "\u3000\u202f", "v2.1.0", ""},
  };
  for (const auto& c : cases) {
    ReleaseHost host;
    host.setLatestDocument(ReleaseHost::releaseDocument("\u3000v2.1.0\u3000", assetsOn(host),
                                                        Json{{"name", c.name}, {"body", c.body}}));
    auto r = updaterFor(host)->latest(Context::background());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->info.latestVersion, "2.1.0");
    EXPECT_EQ(r->info.name, c.shownName);
    EXPECT_EQ(r->info.notes, c.shownNotes);
  }
}

TEST(ReleaseCheck, SameVersionWithoutAssetsIsNotAnUpdate) {
  ReleaseHost host;
  host.setLatestDocument(ReleaseHost::releaseDocument("2.0.29", {}, Json{{"name", " "}}));
  auto r = updaterFor(host)->latest(Context::background());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->info.available);
  EXPECT_EQ(r->info.latestVersion, "2.0.29");
  EXPECT_EQ(r->info.name, "v2.0.29");
  EXPECT_EQ(r->info.downloadSize, 0);
  EXPECT_EQ(r->assetName, "");
  EXPECT_EQ(r->assetURL, "");
  EXPECT_EQ(r->checksumURL, "");
  // An older release is no update either.
  host.setLatestDocument(ReleaseHost::releaseDocument("v2.0.9", {}));
  r = updaterFor(host)->latest(Context::background());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->info.available);
  // 2.0.10 is newer than the running 2.0.9, numerically.
  host.setLatestDocument(ReleaseHost::releaseDocument("v2.0.10", assetsOn(host)));
  r = updaterFor(host, trustLoopback, "2.0.9")->latest(Context::background());
  ASSERT_FALSE(r);  // newer, but its assets are named for 2.1.0
  EXPECT_EQ(r.error().message(), "GitHub Release 缺少 macOS 通用更新包或 SHA-256 校验文件");
}

TEST(ReleaseCheck, UnusableTagsDraftsAndPrereleases) {
  ReleaseHost host;
  auto updater = updaterFor(host);
  const struct {
    const char* tag;
    Json extra;
  } cases[] = {
      {"2.1", Json::object()},
      {"2.1.0.1", Json::object()},
      {"V2.1.0", Json::object()},
      {"2.x.0", Json::object()},
      {"2..0", Json::object()},
      {"-1.0.0", Json::object()},
      {"4294967296.0.0", Json::object()},
      {"", Json::object()},
      {"v2.1.0", Json{{"draft", true}}},
      {"v2.1.0", Json{{"prerelease", true}}},
  };
  for (const auto& c : cases) {
    host.setLatestDocument(ReleaseHost::releaseDocument(c.tag, assetsOn(host), c.extra));
    auto r = updater->latest(Context::background());
    ASSERT_FALSE(r) << c.tag << " " << dumpJson(c.extra);
    EXPECT_EQ(r.error().message(), "GitHub 最新 Release 版本格式不可用") << c.tag;
  }
}

TEST(ReleaseCheck, RunningVersionMustNormalise) {
  ReleaseHost host;
  host.setLatestDocument(ReleaseHost::releaseDocument("v2.1.0", assetsOn(host)));
  auto r = updaterFor(host, trustLoopback, "2.0")->latest(Context::background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "当前应用版本格式不可用：版本号必须为 major.minor.patch");
}

TEST(ReleaseCheck, AssetsMustBeCompleteSizedAndTrusted) {
  ReleaseHost host;
  const std::string missing = "GitHub Release 缺少 macOS 通用更新包或 SHA-256 校验文件";
  const std::string badSize = "GitHub 更新包大小异常";
  const std::string untrusted = "GitHub 更新下载地址不可信";
  const std::string pkg = kPackage2_1_0, sum = kPackage2_1_0 + ".sha256";
  const std::string pkgURL = host.assetURL(pkg), sumURL = host.assetURL(sum);
  const struct {
    const char* what;
    std::vector<ReleaseAssetEntry> assets;
    std::string message;  // "" when accepted
  } cases[] = {
      {"no package", {{sum, sumURL, 100}}, missing},
      {"no checksum", {{pkg, pkgURL, 100}}, missing},
      {"other version's files",
       {{ReleaseHost::packageName("2.0.29"), pkgURL, 100},
        {ReleaseHost::packageName("2.0.29") + ".sha256", sumURL, 100}},
       missing},
      {"size 0", {{pkg, pkgURL, 0}, {sum, sumURL, 100}}, badSize},
      {"size -1", {{pkg, pkgURL, -1}, {sum, sumURL, 100}}, badSize},
      {"size 250 MiB + 1", {{pkg, pkgURL, 262144001}, {sum, sumURL, 100}}, badSize},
      {"size 250 MiB", {{pkg, pkgURL, 262144000}, {sum, sumURL, 100}}, ""},
      {"untrusted package host",
       {{pkg, host.untrustedBase() + "/download/" + pkg, 100}, {sum, sumURL, 100}},
       untrusted},
      {"checksum address not a URL", {{pkg, pkgURL, 100}, {sum, "no address", 100}}, untrusted},
      {"later match wins",
       {{pkg, host.untrustedBase() + "/x", 100}, {sum, sumURL, 100}, {pkg, pkgURL, 100}},
       ""},
  };
  auto updater = updaterFor(host);
  for (const auto& c : cases) {
    host.setLatestDocument(ReleaseHost::releaseDocument("v2.1.0", c.assets));
    auto r = updater->latest(Context::background());
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(r->assetURL, pkgURL) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
  }
}

TEST(ReleaseCheck, ProductionTrustRuleJudgesTheAssetAddresses) {
  ReleaseHost host;
  const std::string pkg = kPackage2_1_0, sum = kPackage2_1_0 + ".sha256";
  const std::string gh = "https://github.com/corvanto/tingchao/releases/download/v2.1.0/";
  auto updater = updaterFor(host, isTrustedGitHubAssetURL);
  host.setLatestDocument(
      ReleaseHost::releaseDocument("v2.1.0", {{pkg, gh + pkg, 100}, {sum, gh + sum, 64}}));
  EXPECT_TRUE(updater->latest(Context::background()));
  for (const char* bad : {"http://github.com/a.zip", "https://user@github.com/a.zip",
                          "https://evilgithub.com/a.zip"}) {
    host.setLatestDocument(
        ReleaseHost::releaseDocument("v2.1.0", {{pkg, gh + pkg, 100}, {sum, bad, 64}}));
    auto r = updater->latest(Context::background());
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "GitHub 更新下载地址不可信");
  }
}

TEST(ReleaseCheck, HTTPFailuresAndUnreadableAnswers) {
  ReleaseHost host;
  auto updater = updaterFor(host);
  for (int status : {403, 404, 500}) {
    host.setLatest(ReleaseAnswer{.status = status, .body = R"({"message":"API rate limit"})"});
    auto r = updater->latest(Context::background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "检查 GitHub 更新失败：HTTP " + std::to_string(status));
  }
  host.setLatest(ReleaseAnswer{.body = "<html>"});
  auto r = updater->latest(Context::background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("解析 GitHub 更新信息失败：", 0), 0u) << r.error().message();
  host.setLatest(ReleaseAnswer{.body = R"({"tag_name": 5})"});
  r = updater->latest(Context::background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("解析 GitHub 更新信息失败：", 0), 0u) << r.error().message();
}

TEST(ReleaseCheck, TransportFailureIsWrapped) {
  std::string deadAPI;
  {
    ReleaseHost gone;
    deadAPI = gone.apiURL();
  }
  auto updater = newGitHubUpdater(deadAPI, "2.0.29", testClient(), trustLoopback);
  auto r = updater->latest(Context::background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("检查 GitHub 更新失败：", 0), 0u) << r.error().message();
  EXPECT_EQ(r.error().message().find("HTTP "), std::string::npos) << r.error().message();
}

// A release document padded with spaces to exactly `size` bytes.
std::string paddedDocument(size_t size) {
  std::string doc = dumpJson(ReleaseHost::releaseDocument("2.0.29", {}));
  doc.append(size - doc.size(), ' ');
  return doc;
}

TEST(ReleaseCheck, AnswerIsCappedAtTwoMiB) {
  ReleaseHost host;
  auto updater = updaterFor(host);
  for (BodyLength length : {BodyLength::kDeclared, BodyLength::kUndeclared}) {
    host.setLatest(ReleaseAnswer{.body = paddedDocument(kReleaseInfoLimit), .length = length});
    auto r = updater->latest(Context::background());
    EXPECT_TRUE(r) << r.error().message();

    host.setLatest(ReleaseAnswer{.body = paddedDocument(kReleaseInfoLimit + 1), .length = length});
    r = updater->latest(Context::background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "读取 GitHub 更新信息失败：响应内容超过允许大小");
    EXPECT_TRUE(is(r.error(), errResponseTooLarge));
  }
}

TEST(Download, FinalAddressIsJudgedBeforeTheStatus) {
  ReleaseHost host;
  auto updater = updaterFor(host);
  host.setPath("/plain", ReleaseAnswer{.body = "payload"});
  host.setPath("/hop", ReleaseAnswer{.status = 302, .location = host.base() + "/plain"});
  host.setPath("/away", ReleaseAnswer{.status = 302, .location = host.untrustedBase() + "/plain"});
  host.setPath("/away404",
               ReleaseAnswer{.status = 302, .location = host.untrustedBase() + "/missing"});
  host.setPath("/gone", ReleaseAnswer{.status = 410, .body = "gone"});

  auto ok = updater->download(Context::background(), host.base() + "/hop", 100);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, "payload");

  for (const char* path : {"/away", "/away404"}) {
    auto r = updater->download(Context::background(), host.base() + path, 100);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), "下载重定向地址不可信") << path;
  }
  auto r = updater->download(Context::background(), host.base() + "/gone", 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HTTP 410");

  auto reqs = host.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.front().header("Accept"), "application/octet-stream");
  EXPECT_EQ(reqs.front().header("User-Agent"), "Mochuan-Tingchao-2.0.29");
}

TEST(Download, DeclaredAndActualLengthLimits) {
  ReleaseHost host;
  auto updater = updaterFor(host);
  const std::string full(kChecksumLimit, 'a'), over(kChecksumLimit + 1, 'a');
  const struct {
    const char* what;
    ReleaseAnswer answer;
    std::string message;  // "" when accepted
  } cases[] = {
      {"8192 declared", {.body = full}, ""},
      {"8192 undeclared", {.body = full, .length = BodyLength::kUndeclared}, ""},
      // Refused on the declared length alone, before any of the body.
      {"8193 declared", {.body = over}, "下载内容超过允许大小"},
      {"8193 declared, short body",
       {.body = "abc", .length = BodyLength::kCustom, .declaredLength = 8193},
       "下载内容超过允许大小"},
      {"8193 undeclared",
       {.body = over, .length = BodyLength::kUndeclared},
       "响应内容超过允许大小"},
  };
  for (const auto& c : cases) {
    host.setPath("/sum", c.answer);
    auto r = updater->download(Context::background(), host.base() + "/sum", kChecksumLimit);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(*r, full) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
  }
}

struct VerifyBed {
  ReleaseHost host;
  fakes::TempDir dir;
  std::unique_ptr<githubUpdater> updater = updaterFor(host);
  std::string package = std::string(5000, 'p') + "zip";
  latestRelease release() {
    latestRelease r;
    r.assetName = kPackage2_1_0;
    r.assetURL = host.assetURL(kPackage2_1_0);
    r.checksumURL = host.assetURL(kPackage2_1_0 + ".sha256");
    return r;
  }
  void serve(const std::string& checksum, const std::string& body) {
    host.setAsset(kPackage2_1_0, ReleaseAnswer{.body = body});
    host.setAsset(kPackage2_1_0 + ".sha256", ReleaseAnswer{.body = checksum});
  }
};

TEST(DownloadAndVerify, SavesAVerifiedPackageForTheOwnerOnly) {
  VerifyBed bed;
  std::string digest = sha256Hex(bed.package);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bed.serve(digest + " *" + kPackage2_1_0 + "\n", bed.package);
  auto path = bed.updater->downloadAndVerify(Context::background(), bed.dir.str(), bed.release());
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, bed.dir.str() + "/" + kPackage2_1_0);
  EXPECT_EQ(support::readTextFile(*path), bed.package);
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DownloadAndVerify, StopsOnEveryFault) {
  VerifyBed bed;
  const std::string good = sha256Hex(bed.package);
  const std::string wrong = sha256Hex("something else");
  const struct {
    const char* what;
    std::string checksum;
    bool packageServed;
    std::string message;
  } cases[] = {
      {"wrong digest", wrong + "  " + kPackage2_1_0, true, "更新包 SHA-256 校验失败，已停止安装"},
      {"other name", good + "  other.zip", true, "SHA-256 校验文件与更新包名称不匹配"},
      {"empty checksum file", "", true, "更新包 SHA-256 校验文件格式错误"},
      {"package missing", good, false, "下载更新包失败：HTTP 404"},
  };
  for (const auto& c : cases) {
    bed.host.setAsset(kPackage2_1_0 + ".sha256", ReleaseAnswer{.body = c.checksum});
    bed.host.setAsset(kPackage2_1_0, c.packageServed ? ReleaseAnswer{.body = bed.package}
                                                     : ReleaseAnswer{.status = 404});
    auto r = bed.updater->downloadAndVerify(Context::background(), bed.dir.str(), bed.release());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
    EXPECT_FALSE(std::filesystem::exists(bed.dir.str() + "/" + kPackage2_1_0)) << c.what;
  }
  bed.host.setAsset(kPackage2_1_0 + ".sha256",
                    ReleaseAnswer{.body = std::string(kChecksumLimit + 1, ' ')});
  auto r = bed.updater->downloadAndVerify(Context::background(), bed.dir.str(), bed.release());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "下载更新校验文件失败：下载内容超过允许大小");
}

}  // namespace
}  // namespace tingchao
