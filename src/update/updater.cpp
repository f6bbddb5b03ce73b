/*
 * Checks the latest GitHub release, downloads its package and hands it to the platform's
 * installer. InstallUpdate drives the whole path: it sets the single-flight flag, asks
 * checkCanInstall, runs checkRelease for the version and addresses, lets downloadAndVerify fill a
 * fresh folder, then takes the macOS or Linux step. latest runs the check alone and needs no lock,
 * because mu_ guards just installing_ and the other members are const. Both network paths stream
 * through readLimited and keep a refusal made at the response head in a local, so it wins over the
 * transfer's error.
 */
#include "update/updater.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "base/files.h"
#include "base/text.h"
#include "base/text_unicode.h"

namespace tingchao {
namespace {

// GitHub's web host, its release-asset object storage and its user-content
// download domain.
constexpr std::string_view kGitHubWebHost = "github.com";
constexpr std::string_view kReleaseAssetStorageHost =
    "github-production-release-asset-2e65be.s3.amazonaws.com";
constexpr std::string_view kUserContentDomain = ".githubusercontent.com";

// Compares with six ASCII characters, so neither the locale nor a negative char affects the
// result, as they could with std::isspace.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The views point into `text`, which must outlive them. A run of white space is one separator: "
// ab  *x\n" gives "ab" and "*x", and blank text gives an empty list.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    // Trailing white space ends the scan with start == i; without this test it would add an empty
    // field.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Removes a folder and all it holds when the installation fails.
class RemoveOnFailure {
 public:
  explicit RemoveOnFailure(std::string dir) : dir_(std::move(dir)) {}
  ~RemoveOnFailure() {
    // An empty path means keep() was called, so the folder stays.
    if (dir_.empty()) return;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do; the result is dropped.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void keep() { dir_.clear(); }
  RemoveOnFailure(const RemoveOnFailure&) = delete;
  RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;

 private:
  std::string dir_;
};

// A new private folder "tingchao-update-XXXXXX" in the system's temporary
// folder.
Result<std::string> makeUpdateFolder() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return Error("temporary folder: " + ec.message());
  std::string pattern = joinPath(tmp.string(), "tingchao-update-XXXXXX");
  // mkdtemp replaces the six X in place and creates the folder with mode 0700, so `pattern` holds
  // the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return systemError("mkdtemp", pattern, errno);
  return pattern;
}

}  // namespace

// ---- Release document ----

Status fromJson(const Json& j, githubReleaseAsset& out) {
  if (!j.is_object()) return Error("json: cannot unmarshal into githubReleaseAsset");
  // The reads all run, in this order, while the list is built; the loop then returns the first
  // failure, by which time `out` may be partly filled.
  for (auto s : {readField(j, "name", out.name),
                 readField(j, "browser_download_url", out.browser_download_url),
                 readField(j, "size", out.size)}) {
    if (!s) return s;
  }
  return {};
}

Status fromJson(const Json& j, githubRelease& out) {
  if (!j.is_object())
    return Error("json: cannot unmarshal " + std::string(j.type_name()) + " into githubRelease");
  for (auto s : {readField(j, "tag_name", out.tag_name), readField(j, "name", out.name),
                 readField(j, "body", out.body), readField(j, "html_url", out.html_url),
                 readField(j, "published_at", out.published_at), readField(j, "draft", out.draft),
                 readField(j, "prerelease", out.prerelease)}) {
    if (!s) return s;
  }
  // A document without "assets" is accepted here. checkRelease reports the package as absent
  // later, and only when the release is newer.
  if (const Json* assets = findField(j, "assets")) {
    if (auto s = readList(*assets, "assets", out.assets); !s) return s;
  }
  return {};
}

// ---- Pure rules ----

bool isTrustedGitHubAssetURL(const Url& url) {
  if (url.scheme != "https") return false;
  if (url.hasUser || !url.user.empty()) return false;
  std::string host = toLowerASCII(url.host);
  if (host == kGitHubWebHost || host == kReleaseAssetStorageHost) return true;
  // The suffix begins with a dot, so it matches whole labels: "objects.githubusercontent.com"
  // passes, "xgithubusercontent.com" does not.
  return endsWith(host, kUserContentDomain);
}

Result<std::string> readLimited(const BodySource& source, size_t limit) {
  std::string body;
  bool over = false;
  Status s = source([&](std::string_view chunk) -> Status {
    // One byte beyond the limit is kept to tell a full body from an oversized one. With limit 4
    // and "abc" held, the chunk "defg" has room 2, giving "abcde", and 5 > 4 fails. The body never
    // exceeds limit + 1, so the subtraction cannot wrap.
    size_t room = limit + 1 - body.size();
    body.append(chunk.substr(0, std::min(room, chunk.size())));
    if (body.size() > limit) {
      over = true;
      return Error(errResponseTooLarge, "响应内容超过允许大小");
    }
    return {};
  });
  // Tested before `s`, so the caller gets this error kind even if the source returns the sink's
  // error in another form.
  if (over) return Error(errResponseTooLarge, "响应内容超过允许大小");
  if (!s) return s.error();
  return body;
}

Result<std::string> parseChecksum(std::string_view text, std::string_view expectedName) {
  auto f = fields(text);
  // A SHA-256 digest has 32 bytes, written as two digits each.
  if (f.empty() || f[0].size() != 64) return Error("更新包 SHA-256 校验文件格式错误");
  for (char c : f[0]) {
    if (!isHexDigit(c)) return Error("更新包 SHA-256 校验文件格式错误");
  }
  // A digest standing alone is accepted without a name check; fields after the second are ignored.
  if (f.size() > 1) {
    std::string_view name = f[1];
    // sha256sum puts "*" before the name of a file read in binary mode.
    if (startsWith(name, "*")) name.remove_prefix(1);
    if (name != expectedName) return Error("SHA-256 校验文件与更新包名称不匹配");
  }
  return toLowerASCII(f[0]);
}

std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // The high four bits come first: byte 0xA3 becomes "a3".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

UpdatePlatform hostUpdatePlatform() {
#ifdef __APPLE__
  return UpdatePlatform::kMacOS;
#else
  // Every build that is not for Apple counts as Linux.
  return UpdatePlatform::kLinux;
#endif
}

// ---- The updater ----

githubUpdater::githubUpdater(std::string apiURL, std::string current,
                             std::unique_ptr<HttpClient> client, AssetURLCheck allowAssetURL,
                             UpdateSystem system)
    : apiURL_(std::move(apiURL)),
      current_(std::move(current)),
      client_(std::move(client)),
      allowAssetURL_(std::move(allowAssetURL)),
      system_(std::move(system)) {}

std::unique_ptr<HttpClient> newUpdateClient() {
  HttpClientOptions options;
  options.timeout = std::chrono::seconds(600);
  // GitHub answers an asset address with a redirect to its storage; unfollowed, that answer would
  // fail the status 200 test in download.
  options.followRedirects = true;
  return std::make_unique<HttpClient>(std::move(options));
}

std::unique_ptr<githubUpdater> newGitHubUpdater(std::string apiURL, std::string current,
                                                std::unique_ptr<HttpClient> client,
                                                AssetURLCheck allowAssetURL, UpdateSystem system) {
  return std::make_unique<githubUpdater>(std::move(apiURL), std::move(current), std::move(client),
                                         std::move(allowAssetURL), std::move(system));
}

Result<latestRelease> githubUpdater::latest(const Context& ctx) {
  // Without a known answer, checkRelease asks canInstall itself, and only once a newer release has
  // passed the other tests.
  return checkRelease(ctx, std::nullopt);
}

Result<latestRelease> githubUpdater::checkRelease(const Context& ctx,
                                                  std::optional<bool> canInstallHere) {
  if (auto u = parseUrl(apiURL_); !u) return u.error();
  HttpRequest request;
  request.url = apiURL_;
  request.headers = {{"Accept", "application/vnd.github+json"},
                     {"X-GitHub-Api-Version", "2022-11-28"},
                     {"User-Agent", userAgent()}};

  // Tells a request that got no response head from one that broke off while its body was read; the
  // two have different messages.
  bool answered = false;
  std::optional<Error> statusError;
  BodySource source = [&](const BodySink& sink) -> Status {
    HttpStreamHandlers handlers;
    handlers.onHead = [&](const HttpResponse& head) -> Status {
      answered = true;
      if (head.status != 200) {
        statusError = Error(format("检查 GitHub 更新失败：HTTP %d", head.status));
        return *statusError;
      }
      return {};
    };
    handlers.onData = sink;
    auto r = client_->send(ctx, request, handlers);
    if (!r) return r.error();
    return {};
  };
  auto body = readLimited(source, kReleaseInfoLimit);
  // Comes before the body test, so an HTTP status is reported as such and not as a read failure.
  if (statusError) return *statusError;
  if (!body) {
    if (!answered) return wrapf("检查 GitHub 更新失败：%w", body.error());
    return wrapf("读取 GitHub 更新信息失败：%w", body.error());
  }

  githubRelease release;
  auto doc = parseJson(*body);
  if (!doc) return wrapf("解析 GitHub 更新信息失败：%w", doc.error());
  if (auto s = fromJson(*doc, release); !s) return wrapf("解析 GitHub 更新信息失败：%w", s.error());

  auto latestVersion = normalizeVersion(release.tag_name);
  // Drafts and prereleases are refused with the same message as a tag that is not a version.
  if (!latestVersion || release.draft || release.prerelease) {
    return Error("GitHub 最新 Release 版本格式不可用");
  }
  auto currentVersion = normalizeVersion(current_);
  if (!currentVersion) return wrapf("当前应用版本格式不可用：%w", currentVersion.error());

  latestRelease out;
  UpdateInfo& info = out.info;
  info.currentVersion = *currentVersion;
  info.latestVersion = *latestVersion;
  // Only a strictly newer release counts; an equal or older one leaves `available` false.
  info.available = compareVersions(info.latestVersion, info.currentVersion) == 1;
  info.name = std::string(trimUnicodeSpace(release.name));
  if (info.name.empty()) info.name = "v" + info.latestVersion;
  info.notes = std::string(trimUnicodeSpace(release.body));
  info.publishedAt = release.published_at;
  info.releaseURL = release.html_url;
  // Returns before the assets are looked at, so a release lacking this platform's package is no
  // error when nothing newer exists. The addresses stay empty and canInstall stays false.
  if (!info.available) return out;

  const bool mac = system_.platform == UpdatePlatform::kMacOS;
  const std::string packageName =
      mac ? macPackageName(info.latestVersion) : debPackageName(info.latestVersion);
  const std::string checksumName = packageName + ".sha256";
  // Names must match exactly. The loop runs to the end, so of two assets with the same name the
  // later one is used.
  for (const githubReleaseAsset& asset : release.assets) {
    if (asset.name == packageName) {
      out.assetName = asset.name;
      out.assetURL = asset.browser_download_url;
      info.downloadSize = asset.size;
    }
    if (asset.name == checksumName) out.checksumURL = asset.browser_download_url;
  }
  if (out.assetURL.empty() || out.checksumURL.empty()) {
    return Error(mac ? kMacPackageMissing : kDebPackageMissing);
  }
  // This judges the size the document declares: 262144000 passes, 262144001 and 0 do not. download
  // limits the bytes that really arrive.
  if (info.downloadSize < 1 || info.downloadSize > kPackageLimit) {
    return Error("GitHub 更新包大小异常");
  }
  for (const std::string* address : {&out.assetURL, &out.checksumURL}) {
    auto u = parseUrl(*address);
    // Calling an empty std::function would throw, so an unset check refuses every address.
    if (!u || !allowAssetURL_ || !allowAssetURL_(*u)) return Error("GitHub 更新下载地址不可信");
  }
  info.canInstall = canInstallHere ? *canInstallHere : canInstall();
  return out;
}

// `address` itself is only parsed here; within InstallUpdate, checkRelease has already put both
// addresses through allowAssetURL_.
Result<std::string> githubUpdater::download(const Context& ctx, const std::string& address,
                                            size_t limit) {
  if (auto u = parseUrl(address); !u) return u.error();
  HttpRequest request;
  request.url = address;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", userAgent()}};

  std::optional<Error> refused;
  BodySource source = [&](const BodySink& sink) -> Status {
    HttpStreamHandlers handlers;
    handlers.onHead = [&](const HttpResponse& head) -> Status {
      // Where the redirects ended is judged first: an untrusted host's
      // answer is refused whatever its status.
      auto final = parseUrl(head.finalUrl);
      if (head.finalUrl.empty() || !final || !allowAssetURL_ || !allowAssetURL_(*final)) {
        refused = Error("下载重定向地址不可信");
      } else if (head.status != 200) {
        refused = Error(format("HTTP %d", head.status));
      } else if (head.declaredLength && *head.declaredLength > static_cast<int64_t>(limit)) {
        // Stops before the body when the declared length is too large. A response without a length
        // gets past this, and readLimited counts its bytes instead.
        refused = Error("下载内容超过允许大小");
      }
      if (refused) return *refused;
      return {};
    };
    handlers.onData = sink;
    auto r = client_->send(ctx, request, handlers);
    if (!r) return r.error();
    return {};
  };
  auto body = readLimited(source, limit);
  // The refusal goes first, because the body's error is only its consequence as passed back by the
  // client.
  if (refused) return *refused;
  return body;
}

Result<std::string> githubUpdater::downloadAndVerify(const Context& ctx, const std::string& dir,
                                                     const latestRelease& release) {
  // The small checksum file comes first, so a malformed one, or one naming another package, ends
  // the run before the large download.
  auto checksumText = download(ctx, release.checksumURL, kChecksumLimit);
  if (!checksumText) return wrapf("下载更新校验文件失败：%w", checksumText.error());
  auto expected = parseChecksum(*checksumText, release.assetName);
  if (!expected) return expected.error();

  auto package = download(ctx, release.assetURL, static_cast<size_t>(kPackageLimit));
  if (!package) return wrapf("下载更新包失败：%w", package.error());
  // The digest is taken from the bytes in memory, and those same bytes are written below; a
  // mismatch leaves no package file.
  if (!equalFoldASCII(sha256Hex(*package), *expected)) {
    return Error("更新包 SHA-256 校验失败，已停止安装");
  }

  std::string path = joinPath(dir, release.assetName);
  if (auto s = writeFileAtomic(path, *package, 0600); !s) {
    return wrapf("保存更新包失败：%w", s.error());
  }
  return path;
}

Status githubUpdater::InstallUpdate(const Context& ctx, const std::function<void()>& launched) {
  {
    // The lock covers only the flag, not the download, so a second call fails at once instead of
    // waiting.
    std::lock_guard lock(mu_);
    if (installing_) return Error("更新正在下载，请稍候");
    installing_ = true;
  }
  // Created only after this call has set the flag, so a refused second call returns without
  // clearing the first one's. It is destroyed last, after the folder cleanup below.
  struct ClearInstalling {
    githubUpdater* u;
    ~ClearInstalling() {
      std::lock_guard lock(u->mu_);
      u->installing_ = false;
    }
  } clearInstalling{this};

  auto executable = checkCanInstall();
  if (!executable) return executable.error();

  // Passing true spares a second run of the tool and package checks just made.
  auto release = checkRelease(ctx, true);
  if (!release) return release.error();
  if (!release->info.available) return Error("当前已是最新版本");

  auto dir = makeUpdateFolder();
  if (!dir) return wrapf("创建更新目录失败：%w", dir.error());
  RemoveOnFailure cleanup(*dir);

  auto package = downloadAndVerify(ctx, *dir, *release);
  if (!package) return package.error();
  const std::string& version = release->info.latestVersion;
  if (system_.platform == UpdatePlatform::kMacOS) {
    if (auto s = prepareAndLaunchUpdate(*dir, *package, version); !s) return s;
    // The launcher owns the folder now and deletes it after a success.
    cleanup.keep();
  } else {
    // Installed: the folder goes now, with the package in it.
    if (auto s = installPackageAndRestart(*package, version, *executable); !s) return s;
  }
  // Runs with installing_ still set but mu_ released, so calling InstallUpdate from the callback
  // gets the "in progress" error and no deadlock. On Linux the folder still exists at this point.
  if (launched) launched();
  return {};
}

// Drops the reason; InstallUpdate calls checkCanInstall directly to report it.
bool githubUpdater::canInstall() { return bool(checkCanInstall()); }

Result<std::string> githubUpdater::checkCanInstall() {
  // Without the system's own tools the package cannot be verified or
  // installed: say so before anything is downloaded.
  const std::string tool = system_.platform == UpdatePlatform::kMacOS
                               ? system_.macTools.missing()
                               : system_.linuxTools.missing();
  if (!tool.empty()) {
    return Error(
        format("当前系统不支持自动安装更新（缺少 %s），请打开下载页面手动下载并安装新版本", tool));
  }
  // Success with an empty path, as the macOS branch of InstallUpdate does not use it. Callers must
  // test the Result, not the string.
  if (system_.platform == UpdatePlatform::kMacOS) return std::string();
  auto exe = currentExecutable();
  if (!exe) return exe.error();
  if (!installedByPackage(*exe)) {
    return Error("当前程序不是从 tingchao 软件包安装的，无法自动更新；请通过软件包或源代码更新");
  }
  return exe;
}

}  // namespace tingchao
