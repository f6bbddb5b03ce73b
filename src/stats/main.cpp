// tingchao-stats: the statistics service. Receives the application's
// in-stock observation reports and answers its daily statistics.
//
// Every option can also come from an environment variable (see kOptions);
// the command line wins. Prints one line, "listening http://ADDR:PORT/",
// once it accepts requests; one access-log line per request goes to
// standard error. SIGTERM or SIGINT stops it within about 1.5 s.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/diag.h"
#include "base/tasks.h"
#include "stats/options.h"
#include "stats/retention.h"
#include "stats/server.h"
#include "stats/storage.h"

#ifndef TINGCHAO_STATS_VERSION
#define TINGCHAO_STATS_VERSION "0"
#endif

namespace {

using namespace tingchao;
using namespace tingchao::stats;

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parseServiceOptions(args, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
  if (!parsed) {
    std::fprintf(stderr, "tingchao-stats: %s\n%s", parsed.error().message().c_str(),
                 serviceUsage().c_str());
    return 2;
  }
  ServiceOptions& o = *parsed;
  if (o.help) {
    std::fputs(serviceUsage().c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("tingchao-stats %s\n", TINGCHAO_STATS_VERSION);
    return 0;
  }
  if (!o.passwordFile.empty()) {
    std::ifstream in(o.passwordFile);
    if (!in) {
      std::fprintf(stderr, "tingchao-stats: cannot read the password file %s\n",
                   o.passwordFile.c_str());
      return 2;
    }
    std::string password;
    std::getline(in, password);
    // libpq takes it from its environment; it never shows in the process
    // list.
    ::setenv("PGPASSWORD", password.c_str(), 1);
  }
  if (o.db.empty()) {
    auto fallback = defaultDatabase();
    if (!fallback) {
      std::fprintf(stderr, "tingchao-stats: %s\n", fallback.error().message().c_str());
      return 2;
    }
    o.db = *fallback;
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "tingchao-stats: cannot watch for signals: %s\n", std::strerror(errno));
    return 1;
  }
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  // SIGINT and SIGTERM are blocked in every thread (the threads started below
  // inherit the mask) and read by the watcher from a signalfd, so no handler
  // runs inside whatever call a thread is blocked in. After the first, the
  // watcher and then this thread unblock them: a second one takes the
  // default action.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::fprintf(stderr, "tingchao-stats: cannot watch for signals: %s\n", std::strerror(errno));
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);

  auto store = openStatsStore(o.db, o.poolSize);
  if (!store) {
    std::fprintf(stderr, "tingchao-stats: %s\n", store.error().message().c_str());
    return 1;
  }
  StatsServer server(**store, o.server);
  if (auto s = server.bind(); !s) {
    std::fprintf(stderr, "tingchao-stats: %s\n", s.error().message().c_str());
    return 1;
  }

  std::thread watcher([&] {
    pollfd p[2] = {{signalFd, POLLIN, 0}, {fds[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    signalfd_siginfo info{};
    if ((p[0].revents & POLLIN) &&
        ::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      ::pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
      diag("stats: signal " + std::to_string(info.ssi_signo) + ", shutting down");
    }
    server.stop();
  });

  Status served;
  {
    TaskGroup tasks;
    tasks.spawn(
        [&](const Context& ctx) { runRetention(ctx, Clock::system(), **store, o.retentionDays); });
    diag("stats: " + (*store)->engine() + " database ready");
    std::printf("listening %s\n", server.url().c_str());
    std::fflush(stdout);
    served = server.serve();
    unsigned char zero = 0;
    ssize_t ignored = ::write(fds[1], &zero, 1);  // ends the watcher
    (void)ignored;
    watcher.join();
    ::pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
  }  // the retention task is cancelled and joined here, before the database closes
  if (!served) {
    std::fprintf(stderr, "tingchao-stats: %s\n", served.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
