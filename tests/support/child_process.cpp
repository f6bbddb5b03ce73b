/*
 * Starts programs with posix_spawn and gathers what they print through pipes. The constructor
 * opens the pipes, and pump() is the one place that reads them, appending to out_ and err_. The
 * reading methods and wait() call pump() and then work on those buffers, with taken_ marking how
 * far readLine() has got in out_. reap() collects the exit state once and sets pid_ to -1, which
 * signal() and the destructor check before using the id.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <thread>

extern char** environ;

namespace tingchao::support {

namespace {

// Without a '=' the whole string comes back, as find gives npos.
std::string nameOf(const std::string& variable) { return variable.substr(0, variable.find('=')); }

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& extra,
                                         const std::vector<std::string>& drop) {
  // Names set by `extra` are dropped from the inherited variables too, so none appears twice: with
  // extra "HOME=/x", the inherited HOME goes and only "HOME=/x" stays.
  std::vector<std::string> names = drop;
  for (const auto& e : extra) names.push_back(nameOf(e));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (std::find(names.begin(), names.end(), nameOf(v)) == names.end()) env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

ChildProcess::ChildProcess(std::vector<std::string> args, std::vector<std::string> env)
    : ChildProcess(std::move(args), std::move(env), Options{}) {}

ChildProcess::ChildProcess(std::vector<std::string> args, std::vector<std::string> env,
                           Options options) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // O_CLOEXEC closes the original descriptors in the child; the copies dup2 makes on its standard
  // streams lack the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0 || (options.captureErrors && ::pipe2(err, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "cannot make pipes for " << args[0];
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (options.captureErrors) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (options.ownProcessGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own process id, which is why group_ is set
    // to pid_ below.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  std::vector<char*> argv, envp;
  // These pointers borrow from `args` and `env`, which must stay unchanged until posix_spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawn(&pid_, args[0].c_str(), &actions, &attr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << args[0];
  } else if (options.ownProcessGroup) {
    group_ = pid_;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  // While this process held a write end, reading would never reach the end of the stream.
  if (err[1] >= 0) ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
  // A negative id signals the whole group. group_ outlives reap(), so children left behind by an
  // ended leader are still killed.
  if (pid_ > 0) {
    ::kill(group_ > 0 ? -group_ : pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  } else if (group_ > 0) {
    ::kill(-group_, SIGKILL);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

// Reads at most one chunk from each open pipe, so callers loop. Both are served together, so a
// child that fills standard error does not block while the test waits for standard output.
bool ChildProcess::pump(int timeoutMs) {
  struct Stream {
    int* fd;
    std::string* text;
  };
  Stream streams[2];
  pollfd fds[2];
  nfds_t n = 0;
  for (Stream s : {Stream{&outFd_, &out_}, Stream{&errFd_, &err_}}) {
    if (*s.fd < 0) continue;
    streams[n] = s;
    fds[n++] = pollfd{*s.fd, POLLIN, 0};
  }
  if (n == 0) {
    // Keeps the polling loop in wait() from spinning once both pipes are closed.
    if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
  }
  if (::poll(fds, n, timeoutMs) <= 0) return false;
  bool got = false;
  for (nfds_t i = 0; i < n; ++i) {
    // A hang-up counts as well as data; read then returns 0 once the pipe is empty.
    if (fds[i].revents == 0) continue;
    char chunk[4096];
    ssize_t r = ::read(fds[i].fd, chunk, sizeof chunk);
    if (r > 0) {
      streams[i].text->append(chunk, static_cast<size_t>(r));
      got = true;
    } else {
      // The end of the stream: nothing more comes.
      ::close(fds[i].fd);
      *streams[i].fd = -1;
    }
  }
  return got;
}

const std::string& ChildProcess::readUntil(const std::function<bool(const std::string&)>& done,
                                           std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done(out_) && outFd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The cap also keeps the value within int for long timeouts.
    pump(static_cast<int>(std::min<int64_t>(left.count(), 100)));
  }
  return out_;
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout) {
  readUntil([this](const std::string& o) { return o.find('\n', taken_) != std::string::npos; },
            timeout);
  size_t nl = out_.find('\n', taken_);
  // An unfinished last line stays for restOfOutput(). An empty line also returns "", but moves
  // taken_ on.
  if (nl == std::string::npos) return "";
  std::string line = out_.substr(taken_, nl - taken_);
  taken_ = nl + 1;
  return line;
}

std::string ChildProcess::waitForLine(const std::string& prefix,
                                      std::chrono::milliseconds timeout) {
  std::string found;
  readUntil(
      [&](const std::string& o) {
        // taken_ is not moved, so a later readLine() still returns this line and those before it.
        size_t start = taken_;
        for (size_t nl; (nl = o.find('\n', start)) != std::string::npos; start = nl + 1) {
          if (std::string_view(o).substr(start, nl - start).starts_with(prefix)) {
            found = o.substr(start, nl - start);
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::string ChildProcess::restOfOutput() {
  while (outFd_ >= 0 && pump(0)) {
  }
  return out_.substr(taken_);
}

std::string ChildProcess::errors() {
  while (errFd_ >= 0 && pump(0)) {
  }
  return err_;
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

bool ChildProcess::reap() {
  if (pid_ <= 0) return true;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  pid_ = -1;
  // An exit with 3 gives status 3 and signal 0; an end by SIGTERM gives -1 and SIGTERM.
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  endSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!reap()) {
    if (std::chrono::steady_clock::now() >= end) return -1;
    // Draining here lets a child blocked on a full pipe go on and exit.
    pump(5);
  }
  // What it wrote before it ended is all in the pipes by now.
  while ((outFd_ >= 0 || errFd_ >= 0) && pump(0)) {
  }
  return exitStatus_;
}

int ChildProcess::stop(int sig, std::chrono::milliseconds timeout) {
  signal(sig);
  return wait(timeout);
}

pid_t spawnReportingLine(std::vector<std::string> args, const char* fdFlag, std::string& line) {
  int fds[2];
  // Made without O_CLOEXEC, as the child must inherit the write end under the number passed to it.
  if (::pipe(fds) != 0) return -1;
  args.push_back(fdFlag);
  args.push_back(std::to_string(fds[1]));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addclose(&files, fds[0]);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  ::close(fds[1]);
  // With the write end closed here, a child that exits without reporting ends the loop early.
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  return pid;
}

}  // namespace tingchao::support
