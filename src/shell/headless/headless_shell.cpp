/*
 * Opens web addresses through a desktop opener started as a detached process, and gives fixed
 * answers to the dialog, clipboard and notification calls. The opener is resolved once at
 * construction; openURL checks the scheme, falls back to a diagnostic line when nothing was
 * resolved, and otherwise hands over to launchDetached. That function forks twice and learns of a
 * failed exec through a close-on-exec pipe, so success means the program started, not that it
 * showed the page.
 */
#include "shell/headless/headless_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/diag.h"
#include "base/files.h"
#include "base/text.h"

namespace tingchao {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Closes every descriptor from `low` on, except `keep` (which is above
// `low`). Async-signal-safe.
void closeFrom(int low, int keep) {
  // With low 3 and keep 7 this closes 3 to 6 and then 8 upwards. If either call fails, the loop
  // below does the work one descriptor at a time.
  if (::close_range(low, keep - 1, 0) == 0 && ::close_range(keep + 1, ~0U, 0) == 0) return;
  long max = ::sysconf(_SC_OPEN_MAX);
  // sysconf gives -1 when there is no fixed limit; the cap keeps the loop short then and under
  // very large limits.
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = low; fd < max; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

}  // namespace

std::string findExecutable(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  const char* path = std::getenv("PATH");
  for (const std::string& dir : splitString(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
    // An empty PATH entry is skipped, not taken as the current directory as shells do.
    if (dir.empty()) continue;
    std::string candidate = joinPath(dir, name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return "";
}

Status launchDetached(const std::string& program, const std::vector<std::string>& args) {
  // Everything the children need is prepared before fork(): after it, in a
  // process with threads, only async-signal-safe calls are allowed.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // dup2 does not copy the close-on-exec flag, so the copies on standard input and output survive
  // exec while this descriptor does not.
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return systemError("open", "/dev/null", errno);
  int report[2];  // the grandchild writes errno here when exec fails
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(devNull);
    return systemError("pipe", "", err);
  }

  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(devNull);
    ::close(report[0]);
    ::close(report[1]);
    return systemError("fork", program, err);
  }
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    // The middle process leaves at once so the parent's waitpid is short; its exit code tells
    // whether the second fork worked.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    // A blocked-signal mask survives exec, so without this reset the program would inherit the
    // calling thread's mask.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    // Standard error stays inherited, and the report pipe must stay open until exec succeeds or
    // errno is written.
    closeFrom(STDERR_FILENO + 1, report[1]);
    ::execv(program.c_str(), argv.data());
    int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }

  ::close(devNull);
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int execErr = 0;
  ssize_t n;
  // The read ends when the last write end closes, which is why the parent closed its own copy
  // first. A successful exec closes the grandchild's copy and gives n == 0; a failed one delivers
  // a whole int.
  do {
    n = ::read(report[0], &execErr, sizeof execErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // Must come before the look at n: a failed second fork also leaves the pipe empty, which alone
  // would pass for success.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error("无法启动 " + program);
  if (n == static_cast<ssize_t>(sizeof execErr)) return systemError("exec", program, execErr);
  return {};
}

HeadlessShell::HeadlessShell(std::function<void()> onQuit, std::string opener)
    : onQuit_(std::move(onQuit)), opener_(findExecutable(opener.empty() ? "xdg-open" : opener)) {}

Status HeadlessShell::openURL(const Context&, const std::string& url) {
  // Addresses come from the back end, partly from scraped pages: only web
  // addresses are handed to the opener, which would run anything else.
  if (!startsWith(toLowerASCII(url), "https://") && !startsWith(toLowerASCII(url), "http://")) {
    return Error("只能打开网页地址：" + url);
  }
  if (opener_.empty()) {
    diag("no desktop opener (xdg-open); open this address yourself: " + url);
    return {};
  }
  return launchDetached(opener_, {opener_, url});
}

Result<std::string> HeadlessShell::openFileDialog(const Context&, const OpenFileOptions&) {
  return Error("无界面模式不支持文件对话框");
}

Status HeadlessShell::setClipboardText(const Context&, const std::string&) {
  return Error("无界面模式不支持剪贴板");
}

Result<bool> HeadlessShell::notificationAuthorized(const Context&) { return false; }

Status HeadlessShell::initializeNotifications(const Context&) { return {}; }

Result<bool> HeadlessShell::requestNotificationAuthorization(const Context&) { return false; }

Status HeadlessShell::postNotification(const Context&, const Notification&) {
  return Error("系统通知未授权");
}

void HeadlessShell::quit(const Context&) {
  if (onQuit_) onQuit_();
}

}  // namespace tingchao
