// `tingchao --headless [--listen 127.0.0.1:PORT]`: the back end and the page
// on loopback, until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "app/modes.h"
#include "base/context.h"
#include "base/diag.h"
#include "monitor/desktop.h"
#include "shell/bridge.h"
#include "shell/desktop_methods.h"
#include "shell/headless/headless_server.h"
#include "shell/headless/headless_shell.h"

namespace tingchao {
namespace {

const char kHeadlessUsage[] = "usage: tingchao --headless [--listen 127.0.0.1:PORT]\n";

// The self-pipe: the signal handler only writes the signal's number into it;
// a watcher thread reads it and does the work outside the handler.
int gWakeFd = -1;

extern "C" void onStopSignal(int sig) {
  int saved = errno;
  unsigned char c = static_cast<unsigned char>(sig);
  ssize_t ignored = ::write(gWakeFd, &c, 1);
  (void)ignored;
  errno = saved;
}

class StopSignals {
 public:
  StopSignals() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    gWakeFd = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    // A second signal while shutting down takes the default action: a user
    // who presses Ctrl-C twice is never stuck.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGINT, &sa, &oldInt_);
    ::sigaction(SIGTERM, &sa, &oldTerm_);
  }
  ~StopSignals() {
    if (fds_[0] < 0) return;
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    gWakeFd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  // Wakes wait() without a signal (0).
  void wake() {
    unsigned char c = 0;
    ssize_t ignored = ::write(fds_[1], &c, 1);
    (void)ignored;
  }
  // Blocks until a signal arrives or wake() is called; the signal's number,
  // or 0 for wake().
  int wait() {
    unsigned char c = 0;
    ssize_t n;
    do {
      n = ::read(fds_[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? c : 0;
  }

 private:
  int fds_[2] = {-1, -1};
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace

int runHeadless(int argc, char** argv, const Endpoints& endpoints) {
  HeadlessOptions options;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    if (arg == "--listen" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.substr(0, 9) == "--listen=") {
      value = arg.substr(9);
    } else {
      std::fprintf(stderr, "tingchao: unknown argument %s\n%s", argv[i], kHeadlessUsage);
      return 2;
    }
    auto listen = parseListenAddress(value);
    if (!listen) {
      std::fprintf(stderr, "tingchao: %s\n", listen.error().message().c_str());
      return 2;
    }
    options.listen = *listen;
  }
  if (const char* fixed = std::getenv("TINGCHAO_TOKEN"); fixed != nullptr && *fixed != '\0') {
    options.token = fixed;
  } else {
    auto token = newToken();
    if (!token) {
      std::fprintf(stderr, "tingchao: %s\n", token.error().message().c_str());
      return 1;
    }
    options.token = *token;
  }

  StopSignals signals;
  if (!signals.ok()) {
    std::fprintf(stderr, "tingchao: cannot watch for signals: %s\n", std::strerror(errno));
    return 1;
  }

  Application app = buildApplication(endpoints);
  // Named copies: clang 14 lets no lambda capture a structured binding.
  auto withCancel = Context::withCancel(Context::background());
  Context appCtx = withCancel.first;
  CancelFunc cancelApp = withCancel.second;
  Bridge bridge;
  HeadlessServer server(bridge, options);
  if (auto s = server.bind(); !s) {
    std::fprintf(stderr, "tingchao: %s\n", s.error().message().c_str());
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

  std::printf("listening %s\n", server.url().c_str());
  std::fflush(stdout);

  Status served = server.serve();
  signals.wake();
  watcher.join();
  app.desktop->shutdown(appCtx);
  if (!served) {
    std::fprintf(stderr, "tingchao: %s\n", served.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace tingchao
