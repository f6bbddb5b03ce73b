// tingchao-stats: the statistics service. Receives the application's
// in-stock observation reports and answers its daily statistics.
//
// Every option can also come from an environment variable (see kOptions);
// the command line wins. Prints one line, "listening http://ADDR:PORT/",
// once it accepts requests; one access-log line per request goes to
// standard error. SIGTERM or SIGINT stops it within about 1.5 s.
#include <fcntl.h>
#include <signal.h>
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

int gWakeFd = -1;

extern "C" void onStopSignal(int sig) {
  int saved = errno;
  unsigned char c = static_cast<unsigned char>(sig);
  ssize_t ignored = ::write(gWakeFd, &c, 1);
  (void)ignored;
  errno = saved;
}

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
  gWakeFd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  // A second signal while stopping takes the default action.
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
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
    unsigned char c = 0;
    ssize_t n;
    do {
      n = ::read(fds[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1 && c != 0) diag("stats: signal " + std::to_string(c) + ", shutting down");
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
  }  // the retention task is cancelled and joined here, before the database closes
  if (!served) {
    std::fprintf(stderr, "tingchao-stats: %s\n", served.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
