// `tingchao --headless [--listen 127.0.0.1:PORT] [--start]`: the back end and
// the page on loopback, until SIGINT or SIGTERM; `tingchao --headless
// --print-url`: the address of the run that holds the configuration folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/headless_files.h"
#include "app/instance.h"
#include "app/messages.h"
#include "app/modes.h"
#include "base/context.h"
#include "base/diag.h"
#include "monitor/desktop.h"
#include "shell/bridge.h"
#include "shell/desktop_methods.h"
#include "shell/headless/headless_server.h"
#include "shell/headless/headless_shell.h"
#include "shell/session/sleep_inhibitor.h"

namespace tingchao {
namespace {

// SIGINT and SIGTERM are blocked in every thread (the mask is set before the
// first thread starts and is inherited) and read from a signalfd by the
// watcher, so no handler runs inside whatever call a thread is blocked in; a
// pipe wakes the watcher without a signal. Once a signal has been taken the
// watcher, and after it the main thread that shuts down, unblock both: a
// second one takes the default action, so a user who presses Ctrl-C twice is
// never stuck.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    if (::pthread_sigmask(SIG_BLOCK, &set_, &oldMask_) != 0) return;
    masked_ = true;
    signalFd_ = ::signalfd(-1, &set_, SFD_CLOEXEC);
    if (signalFd_ < 0) return;
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
  }
  ~StopSignals() {
    if (fds_[0] >= 0) {
      ::close(fds_[0]);
      ::close(fds_[1]);
    }
    if (signalFd_ >= 0) ::close(signalFd_);
    if (masked_) ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  // From now on a signal to the calling thread takes the default action.
  void unblockHere() { ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr); }
  // Wakes wait() without a signal (0).
  void wake() {
    unsigned char c = 0;
    ssize_t ignored = ::write(fds_[1], &c, 1);
    (void)ignored;
  }
  // Blocks until a signal arrives or wake() is called; the signal's number,
  // or 0 for wake().
  int wait() {
    pollfd p[2] = {{signalFd_, POLLIN, 0}, {fds_[0], POLLIN, 0}};
    for (;;) {
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return 0;
      }
      if (p[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        unblockHere();
        return static_cast<int>(info.ssi_signo);
      }
      return 0;
    }
  }

 private:
  sigset_t set_{};
  sigset_t oldMask_{};
  bool masked_ = false;
  int signalFd_ = -1;
  int fds_[2] = {-1, -1};
};

}  // namespace

int runHeadless(int argc, char** argv, const Endpoints& endpoints) {
  HeadlessOptions options;
  bool start = false;
  bool printURL = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    if (arg == "--start") {
      start = true;
      continue;
    }
    if (arg == "--print-url") {
      printURL = true;
      continue;
    }
    if (arg == "--listen") {
      if (i + 1 >= argc) {
        return usageError(pick("--listen 需要一个地址：127.0.0.1:端口（端口 0 自动选择）",
                               "--listen needs an address: 127.0.0.1:PORT (PORT 0 picks a free "
                               "one)"));
      }
      value = argv[++i];
    } else if (arg.substr(0, 9) == "--listen=") {
      value = arg.substr(9);
    } else {
      return usageError(std::string(pick("未知参数：", "unknown argument: ")) + argv[i]);
    }
    auto listen = parseListenAddress(value);
    if (!listen) {
      return usageError(pick(listen.error().message().c_str(),
                             ("the listen address must be 127.0.0.1:PORT with PORT from 0 to "
                              "65535 (loopback only), not " +
                              std::string(value))
                                 .c_str()));
    }
    options.listen = *listen;
  }
  if (printURL) {
    if (argc != 3) {
      return usageError(
          pick("--print-url 不与其他参数同用", "--print-url takes no other argument"));
    }
    auto folder = appConfigDir();
    if (!folder) {
      complain(folder.error().message());
      return 1;
    }
    auto url = runningHeadlessURL(*folder);
    if (!url) {
      complain(url.error().message());
      return 1;
    }
    std::printf("%s\n", url->c_str());
    return 0;
  }

  // One back end per configuration folder (app/instance.h).
  std::optional<InstanceLock> instance;
  if (Status claimed = claimConfigFolder(instance); !claimed) {
    complain(claimed.error().message());
    return 1;
  }
  std::optional<std::string> folder;
  if (auto dir = appConfigDir()) folder = *dir;

  // The token: TINGCHAO_TOKEN, else the one kept in the configuration folder
  // (so the address survives a restart), else one for this run.
  if (const char* fixed = std::getenv("TINGCHAO_TOKEN"); fixed != nullptr && *fixed != '\0') {
    options.token = fixed;
  } else {
    auto token = folder ? keptToken(*folder, newToken) : newToken();
    if (!token) {
      complain(token.error().message());
      return 1;
    }
    options.token = *token;
  }

  StopSignals signals;
  if (!signals.ok()) {
    complain(std::string(pick("无法监听信号：", "cannot watch for signals: ")) +
             std::strerror(errno));
    return 1;
  }

  // Declared before the back end, which tells it of every change until its
  // shutdown.
  SleepInhibitor inhibitor;
  Application app = buildApplication(endpoints, ApplicationOptions{start});
  app.desktop->addObserver(inhibitor);
  // Named copies: clang 14 lets no lambda capture a structured binding.
  auto withCancel = Context::withCancel(Context::background());
  Context appCtx = withCancel.first;
  CancelFunc cancelApp = withCancel.second;
  Bridge bridge;
  HeadlessServer server(bridge, options);
  if (auto s = server.bind(); !s) {
    complain(s.error().message());
    return 1;
  }

  // Stops serving on SIGINT, SIGTERM or a quit from the back end; the
  // requests in flight see the application context cancelled.
  std::thread watcher([&] {
    int sig = signals.wait();
    if (sig != 0) diag("headless: signal " + std::to_string(sig) + ", shutting down");
    cancelApp();
    server.stop();
  });
  HeadlessShell shell([&] { signals.wake(); });

  app.desktop->startup(appCtx, shell);
  registerDesktopMethods(bridge, *app.desktop);

  if (folder) {
    if (auto s = writeHeadlessURL(*folder, server.url()); !s)
      diag("headless: " + s.error().message());
  }
  std::printf("listening %s\n", server.url().c_str());
  std::fflush(stdout);

  Status served = server.serve();
  if (folder) removeHeadlessURL(*folder);
  signals.wake();
  watcher.join();
  signals.unblockHere();
  app.desktop->shutdown(appCtx);
  if (!served) {
    complain(served.error().message());
    return 1;
  }
  return 0;
}

}  // namespace tingchao
