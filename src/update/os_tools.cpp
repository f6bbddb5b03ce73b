#include "update/os_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "base/text_unicode.h"

extern char** environ;

namespace tingchao {
namespace {

// Output kept from one tool run; the rest is read and dropped so the tool
// never blocks on a full pipe.
constexpr size_t kMaxToolOutput = 1 << 20;

Error osError(std::string_view what, int err) {
  return Error(std::string(what) + ": " + std::strerror(err));
}

// A pipe whose ends are closed in every program this process starts.
int makePipe(int fds[2]) {
#ifdef __linux__
  return ::pipe2(fds, O_CLOEXEC);
#else
  if (::pipe(fds) < 0) return -1;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
#endif
}

std::vector<char*> argvFor(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

pid_t waitChild(pid_t pid, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Marks every descriptor from 3 up as close-on-exec. Async-signal-safe: runs
// between fork and exec.
void closeOnExecFrom3(long maxFd) {
#if defined(__linux__) && defined(SYS_close_range)
  constexpr unsigned kCloseRangeCloexec = 1U << 2;
  if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) == 0) return;
#endif
  for (long fd = 3; fd < maxFd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// What the intermediate child or the launcher reports through the pipe when
// it fails before the exec took effect.
struct SpawnFailure {
  int stage;  // 1: fork of the launcher, 2: exec
  int err;
};

[[noreturn]] void reportAndExit(int fd, int stage) {
  SpawnFailure f{stage, errno};
  ssize_t ignored = ::write(fd, &f, sizeof f);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string firstMissingTool(const std::vector<const std::string*>& tools) {
  for (const std::string* tool : tools) {
    if (!isExecutableFile(*tool)) return *tool;
  }
  return {};
}

Result<ToolRun> runTool(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (makePipe(fds) < 0) return osError("pipe", errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

  // The tool starts with every signal unblocked and at its default action,
  // whatever this process's threads block or ignore.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = argvFor(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return osError("fork/exec " + program, rc);
  }

  ToolRun run;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t room = kMaxToolOutput - std::min(kMaxToolOutput, run.output.size());
    run.output.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  ::close(fds[0]);

  int status = 0;
  if (waitChild(pid, &status) < 0) return osError("wait " + program, errno);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string toolFailureText(const ToolRun& run) {
  std::string_view out = trimUnicodeSpace(run.output);
  if (!out.empty()) return std::string(out);
  if (run.exitStatus >= 0) return "exit status " + std::to_string(run.exitStatus);
  return "terminated by a signal";
}

Status startInNewSession(const std::string& program, const std::vector<std::string>& args) {
  // Everything the children use is prepared here: between fork and exec in a
  // multi-threaded process only async-signal-safe calls are allowed.
  std::vector<char*> argv = argvFor(program, args);
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return osError("open /dev/null", errno);
  int fds[2];
  if (makePipe(fds) < 0) {
    int err = errno;
    ::close(devNull);
    return osError("pipe", err);
  }
  long maxFd = ::sysconf(_SC_OPEN_MAX);
  if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
  sigset_t none;
  sigemptyset(&none);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);

  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(devNull);
    ::close(fds[0]);
    ::close(fds[1]);
    return osError("fork", err);
  }
  if (child == 0) {
    // The intermediate child: starts the launcher and exits at once, so the
    // launcher is adopted by the system and this process reaps only us.
    pid_t launcher = ::fork();
    if (launcher < 0) reportAndExit(fds[1], 1);
    if (launcher > 0) ::_exit(0);
    if (::setsid() < 0) reportAndExit(fds[1], 2);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    closeOnExecFrom3(maxFd);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &byDefault, nullptr);
    ::execve(program.c_str(), argv.data(), environ);
    reportAndExit(fds[1], 2);
  }

  ::close(fds[1]);
  ::close(devNull);
  int status = 0;
  waitChild(child, &status);
  SpawnFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fds[0]);
  if (got == sizeof failure) {
    return osError(failure.stage == 1 ? std::string("fork") : "fork/exec " + program, failure.err);
  }
  if (got != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error("fork/exec " + program + ": the launcher did not start");
  }
  return {};
}

}  // namespace tingchao
