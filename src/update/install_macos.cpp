// The macOS installation: unpacking and checking the new bundle, writing the
// install scripts and starting the launcher.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/text_unicode.h"
#include "update/install_macos.h"
#include "update/install_scripts.h"
#include "update/os_tools.h"
#include "update/updater.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace tingchao {
namespace {

// A path without a slash is returned whole, and one that ends in a slash gives an empty name.
std::string baseName(std::string_view path) {
  auto pos = path.find_last_of('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

Result<std::string> executablePath() {
#ifdef __APPLE__
  uint32_t size = 0;
  // The call with size 0 is made only to learn the length needed, which it stores in size.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return Error("executable path unavailable");
  // The length counts the terminating zero, so the text is cut back to what comes before it.
  path.resize(std::strlen(path.c_str()));
  return path;
#else
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n < 0) return systemError("readlink", "/proc/self/exe", errno);
  // readlink writes no terminator; the count it returns marks the end.
  return std::string(buf.data(), static_cast<size_t>(n));
#endif
}

// A folder that exists, examined without following a symbolic link.
bool isRealFolder(const std::string& path) {
  // lstat examines the entry itself, so a link with the bundle's name is not taken for a folder
  // even when it leads to one.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// When several tools are absent, the first in this order is the one named.
std::string MacInstallTools::missing() const {
  return firstMissingTool({&ditto, &plutil, &codesign, &xattr, &osascript, &open, &sh, &mv, &rm});
}

std::string macPackageName(const std::string& version) {
  return format("mochuan-tingchao-2026-v%s-macos-universal.zip", version);
}

// A copy under /Volumes/ runs from a mounted disk image or another volume, and one under
// AppTranslocation from a temporary read-only place where macOS put it. Neither is an installed
// application that could be replaced where it stands.
Status checkInstallLocation(std::string_view appPath) {
  if (startsWith(appPath, "/Volumes/") || appPath.find("/AppTranslocation/") != std::string::npos) {
    return Error("请先把 App 拖入“应用程序”文件夹并重新打开，再使用 OTA 更新");
  }
  return {};
}

Result<std::string> githubUpdater::plistValue(const std::string& plistPath,
                                              const std::string& key) {
  // "raw" prints the bare value without property list markup, and "-o -" sends it to the output
  // instead of writing over the file. The line break that follows the value is trimmed below.
  auto run = runTool(system_.macTools.plutil, {"-extract", key, "raw", "-o", "-", plistPath});
  if (!run) return Error(format("读取 Info.plist 失败：%s", run.error().message()));
  if (run->exitStatus != 0) return Error(format("读取 Info.plist 失败：%s", toolFailureText(*run)));
  return std::string(trimUnicodeSpace(run->output));
}

Result<std::string> githubUpdater::currentApplicationPath() {
  Result<std::string> exe = system_.executablePath.empty()
                                ? executablePath()
                                : Result<std::string>(system_.executablePath);
  if (!exe) return wrapf("无法定位当前应用：%w", exe.error());
  // Links are resolved first, so that the climb below goes through the real folders of the bundle
  // and not those around a link.
  char* resolved = ::realpath(exe->c_str(), nullptr);
  if (resolved == nullptr) {
    return wrapf("无法解析当前应用路径：%w", systemError("realpath", *exe, errno));
  }
  std::string path(resolved);
  ::free(resolved);
  // Climbs from the executable and takes the nearest folder ending in .app: for
  // /Applications/X.app/Contents/MacOS/x that is /Applications/X.app. Reaching the root without
  // one means the program does not run from a bundle.
  for (std::string dir = dirName(path); dir != "/" && dir != "."; dir = dirName(dir)) {
    if (endsWith(baseName(dir), ".app")) return dir;
  }
  return Error("OTA 更新只能从已安装的 .app 中运行");
}

// Unpacks, checks the new bundle, finds the installed one, and writes the scripts before starting
// the launcher. Nothing here changes the installed application; this function writes only below
// dir and to the log folder. Success means the launcher has started, and as the scripts and the
// new bundle lie in dir, the caller must not remove that folder then.
Status githubUpdater::prepareAndLaunchUpdate(const std::string& dir, const std::string& packagePath,
                                             const std::string& version) {
  const MacInstallTools& tools = system_.macTools;
  const std::string extracted = joinPath(dir, "extracted");
  if (auto s = makeDirs(extracted, 0700); !s) return wrapf("创建更新解压目录失败：%w", s.error());

  auto unpack = runTool(tools.ditto, {"-x", "-k", packagePath, extracted});
  if (!unpack) return Error(format("解压更新包失败：%s", unpack.error().message()));
  if (unpack->exitStatus != 0) return Error(format("解压更新包失败：%s", toolFailureText(*unpack)));

  const std::string source = joinPath(extracted, kBundleName);
  if (!isRealFolder(source)) return Error(format("更新包中没有有效的 %s", kBundleName));

  const std::string plist = joinPath(joinPath(source, "Contents"), "Info.plist");
  auto id = plistValue(plist, "CFBundleIdentifier");
  // A value that cannot be read counts as a wrong one, so a bundle without an identifier is
  // refused too.
  if (!id || *id != kBundleIdentifier) return Error("更新包 Bundle ID 校验失败");
  auto shortVersion = plistValue(plist, "CFBundleShortVersionString");
  if (!shortVersion || *shortVersion != version) {
    return Error(format("更新包版本校验失败：期望 %s，实际 %s", version,
                        shortVersion ? *shortVersion : std::string()));
  }

  // Checked on the unpacked bundle, as that is what will be installed. --deep takes in the code
  // nested inside it.
  auto sign = runTool(tools.codesign, {"--verify", "--deep", "--strict", source});
  if (!sign) return Error(format("更新包签名校验失败：%s", sign.error().message()));
  if (sign->exitStatus != 0) return Error(format("更新包签名校验失败：%s", toolFailureText(*sign)));

  auto target = currentApplicationPath();
  if (!target) return target.error();
  if (auto s = checkInstallLocation(*target); !s) return s;

  auto cache = userCacheDir();
  if (!cache) return wrapf("无法定位更新日志目录：%w", cache.error());
  const std::string logDir = joinPath(joinPath(*cache, "Corvanto"), "Tingchao2");
  if (auto s = makeDirs(logDir, 0700); !s) return wrapf("创建更新日志目录失败：%w", s.error());
  const std::string log = joinPath(logDir, "update.log");

  // A hidden name beside the application: /Applications/X.app and version 2.1.0 give
  // /Applications/.X.app.backup-2.1.0. Being in the same folder, it is on the same volume, where a
  // move is a plain rename.
  const std::string backup =
      joinPath(dirName(*target), "." + baseName(*target) + ".backup-" + version);
  const std::string replacePath = joinPath(dir, "replace.sh");
  const std::string launchPath = joinPath(dir, "launch-update.sh");

  ReplaceScriptParams replace;
  replace.source = source;
  replace.target = *target;
  replace.backup = backup;
  replace.log = log;
  // The id set in system_ is used when it is not 0, otherwise that of this process.
  replace.pid = system_.processID != 0 ? system_.processID : static_cast<int>(::getpid());
  replace.version = version;
  // Written before the launch script, which is given its path, and complete before anything is
  // started. Mode 0700 leaves it to this user alone.
  if (auto s = writeFileAtomic(replacePath, replaceScript(tools, replace), 0700); !s) {
    return wrapf("创建更新安装脚本失败：%w", s.error());
  }

  LaunchScriptParams launch;
  launch.root = dir;
  launch.target = *target;
  launch.script = replacePath;
  launch.log = log;
  if (auto s = writeFileAtomic(launchPath, launchScript(tools, launch), 0700); !s) {
    return wrapf("创建更新启动脚本失败：%w", s.error());
  }

  // The last step, once both scripts are in place. A new session lets the launcher outlive this
  // process.
  if (auto s = startInNewSession(tools.sh, {launchPath}); !s) {
    return wrapf("启动更新安装程序失败：%w", s.error());
  }
  return {};
}

}  // namespace tingchao
