// The Linux installation: the Debian package checked, installed through
// `pkexec apt-get install -y`, and the new version started once this process
// has ended.
#include "update/install_linux.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "base/files.h"
#include "base/text.h"
#include "base/text_unicode.h"
#include "base/timefmt.h"
#include "update/os_tools.h"
#include "update/updater.h"

namespace tingchao {
namespace {

// pkexec's exit statuses when the user dismissed the password dialog or
// was not authorised (pkexec(1)).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// Decided when the program is compiled, not from the running machine: a 32-bit x86 build on a
// 64-bit system asks for the i386 package.
const char* debArchitecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "i386";
#else
  return "amd64";
#endif
}

// The views point into the given text, which must outlive them. Because the loop runs while start
// is at most the size, text that ends in a newline yields a final empty line, and empty text
// yields one empty line; the callers skip or ignore those.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The last lines of a tool's output, where apt-get states why it stopped.
std::string lastLines(std::string_view output, size_t n) {
  std::vector<std::string_view> kept;
  for (std::string_view line : lines(output)) {
    line = trimUnicodeSpace(line);
    if (!line.empty()) kept.push_back(line);
  }
  std::string out;
  // The comparison comes before the subtraction because the sizes are unsigned: with 5 lines kept
  // and n = 3 it starts at index 2, with 2 kept it starts at 0 instead of wrapping round.
  for (size_t i = kept.size() > n ? kept.size() - n : 0; i < kept.size(); ++i) {
    if (!out.empty()) out += "\n";
    out += kept[i];
  }
  return out;
}

// Opens the file anew for each entry and appends. A failed write is not reported, so trouble with
// the log does not stop an installation. The caller supplies the line break.
void appendLog(const std::string& log, const std::string& text) {
  std::ofstream out(log, std::ios::app);
  out << text;
}

std::string logStamp() { return formatLocalDateTime(std::chrono::system_clock::now()); }

}  // namespace

// After shift 3, "$@" holds just the program and its arguments, and quoting it keeps arguments
// with spaces whole. kill -0 sends no signal and only asks whether the process exists. The
// script's own output goes to the log, while the final exec sends the program's output to
// /dev/null and replaces the shell, so no shell stays behind.
const char* const kRestartScript = R"sh(pid=$1
log=$2
version=$3
shift 3
exec >>"$log" 2>&1
i=0
while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 200 ]; do
  sleep 0.2
  i=$((i + 1))
done
if kill -0 "$pid" 2>/dev/null; then
  echo "$(date '+%Y-%m-%d %H:%M:%S') application did not exit"
  exit 1
fi
echo "$(date '+%Y-%m-%d %H:%M:%S') starting $version"
exec "$@" </dev/null >/dev/null 2>&1
)sh";

// The order of the list decides which tool is named when several are absent.
std::string LinuxInstallTools::missing() const {
  return firstMissingTool({&pkexec, &aptGet, &dpkgQuery, &dpkgDeb, &sh});
}

std::string debPackageName(const std::string& version) {
  return format("%s_%s_%s.deb", kDebPackage, version, debArchitecture());
}

bool dpkgOwns(std::string_view queryOutput, std::string_view path) {
  for (std::string_view line : lines(queryOutput)) {
    // Splits at the last ": ", because an architecture puts an earlier colon in the line:
    // "tingchao:amd64: /usr/bin/tingchao" gives the packages "tingchao:amd64" and the path. The
    // path has to match in full, so the line of a longer file name is skipped.
    size_t sep = line.rfind(": ");
    if (sep == std::string_view::npos || line.substr(sep + 2) != path) continue;
    std::string_view packages = line.substr(0, sep);
    while (!packages.empty()) {
      size_t comma = packages.find(',');
      std::string_view name = trimUnicodeSpace(packages.substr(0, comma));
      if (size_t colon = name.find(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
      }
      // Compared whole after the architecture is cut off, so "tingchao-extra" does not count, nor
      // does the wording of a diversion line.
      if (name == kDebPackage) return true;
      if (comma == std::string_view::npos) break;
      packages.remove_prefix(comma + 1);
    }
  }
  return false;
}

// Both labels are 8 characters long, hence the same substr for each. A field that is absent stays
// empty, which then fails the comparison in installPackageAndRestart; of a repeated field the last
// one stays.
DebFields parseDebFields(std::string_view output) {
  DebFields f;
  for (std::string_view line : lines(output)) {
    if (startsWith(line, "Package:")) f.package = trimUnicodeSpace(line.substr(8));
    if (startsWith(line, "Version:")) f.version = trimUnicodeSpace(line.substr(8));
  }
  return f;
}

std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends in a zero byte. Stopping at the size keeps the last terminator from adding
  // an argument, while a really empty argument between two zero bytes is kept.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// Links are resolved so that the path can be compared with the one dpkg has on record. It has to
// be asked for before the installation: once the file has been replaced, /proc/self/exe names a
// deleted one.
Result<std::string> githubUpdater::currentExecutable() {
  std::string exe = system_.executablePath;
  if (exe.empty()) {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n < 0)
      return wrapf("无法定位当前应用：%w", systemError("readlink", "/proc/self/exe", errno));
    // readlink does not terminate the text, so its length comes from the returned count.
    exe.assign(buf.data(), static_cast<size_t>(n));
  }
  char* resolved = ::realpath(exe.c_str(), nullptr);
  if (resolved == nullptr) {
    return wrapf("无法解析当前应用路径：%w", systemError("realpath", exe, errno));
  }
  std::string path(resolved);
  ::free(resolved);
  return path;
}

bool githubUpdater::installedByPackage(const std::string& executable) {
  // dpkg-query takes its argument as a pattern: a path that holds pattern
  // characters is not the package's.
  if (executable.find_first_of("*?[]\\") != std::string::npos) return false;
  auto run = runTool(system_.linuxTools.dpkgQuery, {"-S", executable});
  // A query that cannot be run or that ends with an error counts as not owned.
  return run && run->exitStatus == 0 && dpkgOwns(run->output, executable);
}

// The package's name and version are checked before pkexec runs, so a wrong package is refused
// without a password dialog. Success means that the package is installed and the launcher is
// waiting; the caller still has to end this process. If only the launcher fails to start, an error
// is returned although the new version is already installed.
Status githubUpdater::installPackageAndRestart(const std::string& packagePath,
                                               const std::string& version,
                                               const std::string& executable) {
  const LinuxInstallTools& tools = system_.linuxTools;
  auto fields = runTool(tools.dpkgDeb, {"-f", packagePath, "Package", "Version"});
  if (!fields) return Error(format("读取更新包信息失败：%s", fields.error().message()));
  if (fields->exitStatus != 0) {
    return Error(format("读取更新包信息失败：%s", toolFailureText(*fields)));
  }
  DebFields deb = parseDebFields(fields->output);
  if (deb.package != kDebPackage) return Error("更新包名称校验失败");
  // Compared as text, so a package that says 2.1 is refused when 2.1.0 was expected.
  if (deb.version != version) {
    return Error(format("更新包版本校验失败：期望 %s，实际 %s", version, deb.version));
  }

  auto cache = userCacheDir();
  if (!cache) return wrapf("无法定位更新日志目录：%w", cache.error());
  const std::string logDir = joinPath(joinPath(*cache, "Corvanto"), "Tingchao2");
  if (auto s = makeDirs(logDir, 0700); !s) return wrapf("创建更新日志目录失败：%w", s.error());
  const std::string log = joinPath(logDir, "update.log");

  appendLog(log, logStamp() + " installing " + version + "\n");
  // The package is given as a path, which makes apt-get take the local file instead of looking up
  // a name. -y answers its question, as there is no terminal to ask on.
  auto install = runTool(tools.pkexec, {tools.aptGet, "install", "-y", packagePath});
  if (!install) {
    appendLog(log, install.error().message() + "\n");
    return Error(format("安装更新包失败：%s", install.error().message()));
  }
  appendLog(log, install->output);
  // Has to come before the general status check, or a dismissed dialog would be reported as a
  // failed installation.
  if (install->exitStatus == kPkexecDismissed || install->exitStatus == kPkexecNotAuthorized) {
    appendLog(log, logStamp() + " not authorised\n");
    return Error("未获得管理员授权，更新没有安装");
  }
  if (install->exitStatus != 0) {
    std::string why = lastLines(install->output, 3);
    if (why.empty()) why = toolFailureText(*install);
    return Error(format("安装更新包失败：%s", why));
  }
  appendLog(log, logStamp() + " installed " + version + "\n");

  const int pid = system_.processID != 0 ? system_.processID : static_cast<int>(::getpid());
  // With sh -c, the word after the script becomes $0, so the process id lands in $1, the log in $2
  // and the version in $3, as the script expects. The executable and its arguments must stay last.
  std::vector<std::string> args = {"-c", kRestartScript, "tingchao-restart", std::to_string(pid),
                                   log,  version,        executable};
  // Arguments set in system_ win even when that list is empty; only an unset one falls back to
  // this process's own.
  for (const std::string& a : system_.restartArgs ? *system_.restartArgs : ownArguments()) {
    args.push_back(a);
  }
  // A session of its own keeps the launcher alive when this process and its session end.
  if (auto s = startInNewSession(tools.sh, args); !s) {
    return wrapf("启动更新安装程序失败：%w", s.error());
  }
  return {};
}

}  // namespace tingchao
