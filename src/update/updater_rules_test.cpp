// The pure rules of the updater: trusted addresses, limited reads, checksum
// files, digests and the install location.
#include <gtest/gtest.h>

#include "update/updater.h"

namespace tingchao {
namespace {

TEST(TrustedAssetURL, OnlyGitHubDownloadHostsOverHTTPS) {
  static const struct {
    const char* url;
    bool trusted;
  } cases[] = {
      {"https://github.com/corvanto/tingchao/releases/download/v2.1.0/a.zip", true},
      {"https://GitHub.COM/corvanto/tingchao/releases/download/v2.1.0/a.zip", true},
      {"https://github.com:443/a.zip", true},
      {"https://objects.githubusercontent.com/github-production-release-asset/a", true},
      {"https://release-assets.githubusercontent.com/a", true},
      {"https://OBJECTS.GitHubUserContent.com/a", true},
      {"https://github-production-release-asset-2e65be.s3.amazonaws.com/a", true},
      {"http://github.com/a.zip", false},
      {"ftp://github.com/a.zip", false},
      {"https://user@github.com/a.zip", false},
      {"https://user:secret@github.com/a.zip", false},
      {"https://@github.com/a.zip", false},
      {"https://evilgithub.com/a.zip", false},
      {"https://github.com.evil.example/a.zip", false},
      {"https://githubusercontent.com/a", false},
      {"https://evilgithubusercontent.com/a", false},
      {"https://githubusercontent.com.evil.example/a", false},
      {"https://s3.amazonaws.com/a", false},
      {"https://evil.example/github.com/a.zip", false},
  };
  for (const auto& c : cases) {
    auto u = parseUrl(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(isTrustedGitHubAssetURL(*u), c.trusted) << c.url;
  }
}

// A source that hands `total` bytes over in pieces of `piece`, stopping when
// the sink refuses; counts what it handed over.
BodySource bytes(size_t total, size_t piece, size_t* handed = nullptr) {
  return [=](const BodySink& sink) -> Status {
    std::string chunk(piece, 'x');
    for (size_t sent = 0; sent < total;) {
      size_t n = std::min(piece, total - sent);
      if (auto s = sink(std::string_view(chunk).substr(0, n)); !s) return s;
      sent += n;
      if (handed) *handed = sent;
    }
    return {};
  };
}

TEST(ReadLimited, ReadsUpToTheLimitAndNoFurther) {
  auto exact = readLimited(bytes(kReleaseInfoLimit, 65536), kReleaseInfoLimit);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kReleaseInfoLimit);

  size_t handed = 0;
  auto over = readLimited(bytes(10 * kReleaseInfoLimit, 65536, &handed), kReleaseInfoLimit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "响应内容超过允许大小");
  EXPECT_TRUE(is(over.error(), errResponseTooLarge));
  EXPECT_LT(handed, kReleaseInfoLimit + 65536 + 1) << "reading went on past the limit";

  auto oneOver = readLimited(bytes(8193, 8193), 8192);
  ASSERT_FALSE(oneOver);
  EXPECT_EQ(oneOver.error().message(), "响应内容超过允许大小");
}

TEST(ReadLimited, ReturnsTheSourceFailureUnchanged) {
  static constexpr ErrorKind errBroken{"broken"};
  auto r = readLimited(
      [](const BodySink& sink) -> Status {
        if (auto s = sink("abc"); !s) return s;
        return Error(errBroken, "connection reset by peer");
      },
      100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "connection reset by peer");
  EXPECT_TRUE(is(r.error(), errBroken));
}

TEST(ParseChecksum, AcceptsTheUsualLayouts) {
  const std::string digest = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  const std::string lower = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::string name = "mochuan-tingchao-2026-v2.1.0-macos-universal.zip";
  for (const std::string& text : {digest, digest + "\n", digest + "  " + name + "\n",
                                  digest + " *" + name, "\n\t" + digest + "\t" + name + " extra"}) {
    auto r = parseChecksum(text, name);
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    EXPECT_EQ(*r, lower);
  }
}

TEST(ParseChecksum, RefusesWithItsReason) {
  const std::string digest(64, 'a');
  const std::string name = "mochuan-tingchao-2026-v2.1.0-macos-universal.zip";
  const char* format = "更新包 SHA-256 校验文件格式错误";
  const char* mismatch = "SHA-256 校验文件与更新包名称不匹配";
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", format},
      {" \n\t", format},
      {std::string(63, 'a'), format},
      {std::string(65, 'a'), format},
      {std::string(63, 'a') + "g", format},
      {std::string(63, 'a') + " " + name, format},
      {digest + " other.zip", mismatch},
      {digest + " *other.zip", mismatch},
      {digest + " **" + name, mismatch},
      {digest + " " + name + ".sha256", mismatch},
  };
  for (const auto& c : cases) {
    auto r = parseChecksum(c.text, name);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(InstallLocation, RefusesDiskImagesAndTranslocatedCopies) {
  const char* refusal = "请先把 App 拖入“应用程序”文件夹并重新打开，再使用 OTA 更新";
  static const struct {
    const char* path;
    bool ok;
  } cases[] = {
      {"/Applications/墨川听潮 2026.app", true},
      {"/Users/me/Applications/墨川听潮 2026.app", true},
      {"/Users/me/Volumes/墨川听潮 2026.app", true},
      {"/Volumes/墨川听潮 2026/墨川听潮 2026.app", false},
      {"/private/var/folders/x1/T/AppTranslocation/4F1C/d/墨川听潮 2026.app", false},
  };
  for (const auto& c : cases) {
    Status s = checkInstallLocation(c.path);
    EXPECT_EQ(s.ok(), c.ok) << c.path;
    if (!s) {
      EXPECT_EQ(s.error().message(), refusal);
    }
  }
}

}  // namespace
}  // namespace tingchao
