// The hand-off of schemes not built here to the `apprise` command. The URL
// goes to it in a configuration file of mode 0600 inside a folder of mode
// 0700, never on its command line, where every user of the machine can read
// it (ps, /proc/PID/cmdline). Its output is discarded: it may quote the URL.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/text.h"
#include "push/adapter.h"

extern char** environ;

namespace tingchao::push {
namespace {

// How often a waiting delivery looks at the child; the wait lasts one push.
constexpr std::chrono::milliseconds kChildPoll{5};

class TempConfig {
 public:
  TempConfig() = default;
  ~TempConfig() {
    if (!file_.empty()) ::unlink(file_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  TempConfig(const TempConfig&) = delete;
  TempConfig& operator=(const TempConfig&) = delete;

  Status write(const std::string& text) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tingchao-apprise-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      return Error(std::string("无法创建临时目录：") + std::strerror(errno));
    dir_ = pattern;
    std::string path = dir_ + "/apprise.txt";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Error(std::string("无法写入临时配置：") + std::strerror(errno));
    file_ = path;
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return Error(std::string("无法写入临时配置：") + std::strerror(errno));
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return {};
  }
  const std::string& path() const { return file_; }

 private:
  std::string dir_;
  std::string file_;
};

class AppriseAdapter final : public PushAdapterBase {
 public:
  explicit AppriseAdapter(std::string url) : url_(std::move(url)) { secrets = {url_}; }

  Attempt attempt(const Context& ctx, size_t, const PushMessage& m,
                  const PushEnv& env) const override {
    auto command = findCommand(env.appriseCommand);
    if (!command) return {Error("未找到 apprise 命令"), false};
    TempConfig config;
    if (auto s = config.write(url_ + "\n"); !s) return {s, false};
    std::string body = textWithLink(m);
    std::vector<std::string> args = {*command, "--config", config.path(), "--title",
                                     m.title,  "--body",   body};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // A group of its own, so that a kill at the limit reaches whatever the
    // command started too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, command->c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {Error(std::string("无法启动 apprise：") + std::strerror(rc)), false};

    int status = 0;
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) return {Error("apprise 状态未知"), false};
      if (ctx.done()) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {*ctx.err(), false};
      }
      std::this_thread::sleep_for(kChildPoll);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return {Error(format("apprise 退出码 %d", WEXITSTATUS(status))), false};
    return {Error(format("apprise 被信号 %d 终止", WIFSIGNALED(status) ? WTERMSIG(status) : 0)),
            false};
  }

 private:
  std::string url_;
};

}  // namespace

std::optional<std::string> findCommand(const std::string& command) {
  if (command.empty()) return std::nullopt;
  if (command.find('/') != std::string::npos) {
    if (::access(command.c_str(), X_OK) == 0) return command;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  for (const std::string& dir : splitString(path ? path : "/usr/bin:/bin", ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + command;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<Built> appriseAdapter(const SplitUrl& u, const std::string& url) {
  std::string rest = url.substr(url.find("://") + 3);
  return Built{std::make_shared<AppriseAdapter>(url), "apprise",
               "apprise · " + u.scheme + "://" + masked(rest)};
}

}  // namespace tingchao::push
