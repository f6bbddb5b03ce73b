// Self-update from the releases of the application's GitHub repository.
//
// githubUpdater asks GitHub's REST API for the latest release (latest),
// decides whether it is newer and installable, downloads the package and its
// SHA-256 file from trusted addresses only and verifies the package. Then the
// platform's installer takes over, one file each:
//   macOS (install_macos.cpp): checks the unpacked bundle, writes the two
//     install scripts into a private update folder and starts the launcher
//     in a new session; the launcher waits for the application to quit,
//     swaps the bundle with a backup and rollback (asking for administrator
//     rights when needed) and reopens it;
//   Linux (install_linux.cpp): checks the Debian package's name and version,
//     installs it with `pkexec apt-get install -y`, and starts a launcher
//     that starts the new version once the application has quit.
//
// Thread-safety: latest may run concurrently from any thread; InstallUpdate
// is single-flight (a second call while one runs fails at once). Both block
// the calling thread for their network traffic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/url.h"
#include "net/http_client.h"
#include "update/install_linux.h"
#include "update/install_macos.h"
#include "update/os_tools.h"
#include "update/update_info.h"
#include "update/version.h"

namespace tingchao {

inline constexpr size_t kReleaseInfoLimit = 2 * 1024 * 1024;  // API answer
inline constexpr size_t kChecksumLimit = 8192;                // ".sha256" file
inline constexpr int64_t kPackageLimit = 262144000;           // package, 250 MiB

// A body passed the limit of readLimited ("响应内容超过允许大小").
inline constexpr ErrorKind errResponseTooLarge{"response too large"};

// The parts of GitHub's release document the check reads.
struct githubReleaseAsset {
  std::string name;
  std::string browser_download_url;
  int64_t size = 0;
};
struct githubRelease {
  std::string tag_name;
  std::string name;
  std::string body;
  std::string html_url;
  std::string published_at;
  bool draft = false;
  bool prerelease = false;
  std::vector<githubReleaseAsset> assets;
};
Status fromJson(const Json& j, githubReleaseAsset& out);
Status fromJson(const Json& j, githubRelease& out);

// The answer of latest: the check's UpdateInfo and, when an update is
// available, the package and checksum addresses (empty otherwise).
struct latestRelease {
  UpdateInfo info;
  std::string assetName;
  std::string assetURL;
  std::string checksumURL;
};

// Decides whether a download address may be used.
using AssetURLCheck = std::function<bool(const Url& url)>;

// The production rule: https, no user information, and a host (lower-cased,
// port ignored) that is github.com, GitHub's release-asset storage host, or
// any host under ".githubusercontent.com".
bool isTrustedGitHubAssetURL(const Url& url);

// A body as it arrives: the source runs and hands each piece to the sink; a
// sink error stops it. Returns the transfer's own failure, if any.
using BodySink = std::function<Status(std::string_view chunk)>;
using BodySource = std::function<Status(const BodySink& sink)>;

// Reads the whole body but never keeps more than limit + 1 bytes: more than
// `limit` bytes fail with "响应内容超过允许大小" (kind errResponseTooLarge); a
// failure of the source is returned unchanged.
Result<std::string> readLimited(const BodySource& source, size_t limit);

// Reads a ".sha256" file: the first white-space separated field must be 64
// hexadecimal digits; a second field, less one leading "*", must equal
// `expectedName`. Returns the digest in lower case.
Result<std::string> parseChecksum(std::string_view text, std::string_view expectedName);

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

// Which installer runs, and which package a release must carry for it.
enum class UpdatePlatform { kMacOS, kLinux };
// The platform this program was built for.
UpdatePlatform hostUpdatePlatform();

// Where the installer meets the running process. Production keeps every
// default; tests hand in the platform, stand-in tools, an executable (inside
// a test bundle, or one a fake package manager owns) and the process the
// launcher waits for.
struct UpdateSystem {
  UpdatePlatform platform = hostUpdatePlatform();
  MacInstallTools macTools;
  LinuxInstallTools linuxTools;
  // Path of the running executable; empty asks the operating system.
  std::string executablePath;
  // The process the launcher waits for; 0 means this process.
  int processID = 0;
  // Linux: the arguments the new version starts with; unset means this
  // process's own.
  std::optional<std::vector<std::string>> restartArgs;
};

class githubUpdater {
 public:
  githubUpdater(std::string apiURL, std::string current, std::unique_ptr<HttpClient> client,
                AssetURLCheck allowAssetURL, UpdateSystem system = {});
  githubUpdater(const githubUpdater&) = delete;
  githubUpdater& operator=(const githubUpdater&) = delete;

  const std::string& current() const { return current_; }
  const std::string& apiURL() const { return apiURL_; }

  // The release check: the latest release, whether it is newer than the
  // running version, and where its package and checksum file are.
  Result<latestRelease> latest(const Context& ctx);

  // Downloads, verifies and installs (Linux) or prepares (macOS) the newer
  // release and starts the launcher; on success runs `launched` (pause and
  // quit) before returning. The launcher starts the new version only once
  // this process has ended. Every failure removes the update folder and
  // leaves the installed program as it was. Single-flight.
  Status InstallUpdate(const Context& ctx, const std::function<void()>& launched);

  // Whether this installation can install an update itself: the platform's
  // tools are here and, on Linux, the running program is the package's.
  bool canInstall();

  // ---- Steps of InstallUpdate, reachable for tests ----
  Result<std::string> downloadAndVerify(const Context& ctx, const std::string& dir,
                                        const latestRelease& release);
  // GET of a trusted address (judged after redirects), status 200, at most
  // `limit` bytes.
  Result<std::string> download(const Context& ctx, const std::string& address, size_t limit);
  Status prepareAndLaunchUpdate(const std::string& dir, const std::string& packagePath,
                                const std::string& version);
  // macOS (install_macos.cpp).
  Result<std::string> plistValue(const std::string& plistPath, const std::string& key);
  Result<std::string> currentApplicationPath();
  // Linux (install_linux.cpp). The running executable, links resolved.
  Result<std::string> currentExecutable();
  // Whether the package kDebPackage owns `executable`.
  bool installedByPackage(const std::string& executable);
  // Checks the package's name and version, installs it and starts the
  // launcher of the new version `executable`.
  Status installPackageAndRestart(const std::string& packagePath, const std::string& version,
                                  const std::string& executable);

 private:
  std::string userAgent() const { return "Mochuan-Tingchao-" + current_; }
  // Refuses to start when this installation cannot install itself; the
  // executable to restart on Linux.
  Result<std::string> checkCanInstall();
  // latest, with canInstall already known (InstallUpdate has asked).
  Result<latestRelease> checkRelease(const Context& ctx, std::optional<bool> canInstall);

  const std::string apiURL_;
  const std::string current_;
  const std::unique_ptr<HttpClient> client_;
  const AssetURLCheck allowAssetURL_;
  const UpdateSystem system_;

  std::mutex mu_;
  bool installing_ = false;  // GUARDED_BY(mu_)
};

// The client for all update traffic: 600 s for a whole request, redirects
// followed.
std::unique_ptr<HttpClient> newUpdateClient();

std::unique_ptr<githubUpdater> newGitHubUpdater(std::string apiURL, std::string current,
                                                std::unique_ptr<HttpClient> client,
                                                AssetURLCheck allowAssetURL,
                                                UpdateSystem system = {});

}  // namespace tingchao
