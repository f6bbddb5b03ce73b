// tingchao-stats: the statistics service. Receives the application's
// in-stock observation reports and answers its daily statistics.
//
//   tingchao-stats [--db sqlite:PATH | --db postgresql://...]
//                  [--listen ADDR:PORT] [--retention-days N] [--rate-limit N]
//
// Prints one line, "listening http://ADDR:PORT/", once it accepts requests;
// one access-log line per request goes to standard error. SIGTERM or SIGINT
// stops it after the requests in flight.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/diag.h"
#include "base/tasks.h"
#include "stats/retention.h"
#include "stats/server.h"
#include "stats/storage.h"

namespace {

using namespace tingchao;
using namespace tingchao::stats;

const char kUsage[] =
    "usage: tingchao-stats [--db sqlite:PATH | --db postgresql://...] [--listen ADDR:PORT]\n"
    "                      [--retention-days N] [--rate-limit N]\n"
    "  --db              database (default sqlite:$XDG_DATA_HOME/Corvanto/tingchao-stats.db)\n"
    "  --listen          address and port to serve on (default 127.0.0.1:8787; port 0: any)\n"
    "  --retention-days  delete reports older than N days, once a day (default 90; 0: never)\n"
    "  --rate-limit      reports per minute per client address (default 60; 0: no limit)\n";

bool readCount(std::string_view text, int& out) {
  if (text.empty() || text.size() > 6) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

int run(int argc, char** argv) {
  std::string db;
  std::string listen = "127.0.0.1:8787";
  int retentionDays = kDefaultRetentionDays;
  int rateLimit = 60;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view name, std::string& out) {
      if (arg == name && i + 1 < argc) {
        out = argv[++i];
        return true;
      }
      if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
          arg[name.size()] == '=') {
        out = std::string(arg.substr(name.size() + 1));
        return true;
      }
      return false;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (value("--db", v)) {
      db = v;
    } else if (value("--listen", v)) {
      listen = v;
    } else if (value("--retention-days", v)) {
      if (!readCount(v, retentionDays)) {
        std::fprintf(stderr, "tingchao-stats: bad --retention-days %s\n", v.c_str());
        return 2;
      }
    } else if (value("--rate-limit", v)) {
      if (!readCount(v, rateLimit)) {
        std::fprintf(stderr, "tingchao-stats: bad --rate-limit %s\n", v.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "tingchao-stats: unknown argument %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (db.empty()) {
    auto fallback = defaultDatabase();
    if (!fallback) {
      std::fprintf(stderr, "tingchao-stats: %s\n", fallback.error().message().c_str());
      return 2;
    }
    db = *fallback;
  }

  ServerOptions options;
  options.reportsPerMinute = rateLimit;
  if (auto s = parseListen(listen, options.host, options.port); !s) {
    std::fprintf(stderr, "tingchao-stats: %s\n", s.error().message().c_str());
    return 2;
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

  auto store = openStatsStore(db);
  if (!store) {
    std::fprintf(stderr, "tingchao-stats: %s\n", store.error().message().c_str());
    return 1;
  }
  StatsServer server(**store, options);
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
        [&](const Context& ctx) { runRetention(ctx, Clock::system(), **store, retentionDays); });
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
