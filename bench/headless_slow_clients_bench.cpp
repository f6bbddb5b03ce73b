// Headless mode beside slow clients: 300 local connections, each sending one
// byte of a request that never ends every 0.5 s (and connecting again when
// the server cuts it off), while the page calls GetState. Goal: a GetState
// median under 50 ms. The counters give the median and the 99th percentile
// of the calls, and how often the slow clients were cut off.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "monitor/desktop.h"
#include "shell/bridge.h"
#include "shell/desktop_methods.h"
#include "shell/headless/headless_server.h"
#include "shell/headless/headless_shell.h"
#include "tests/fakes/test_env.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "bench-token";

// The slow clients, driven by one thread: a byte to each every period.
class SlowClients {
 public:
  SlowClients(int port, int count, std::chrono::milliseconds period)
      : port_(port), fds_(static_cast<size_t>(count), -1), sent_(fds_.size(), 0) {
    for (size_t i = 0; i < fds_.size(); ++i) fds_[i] = open();
    thread_ = std::thread([this, period] { run(period); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int reconnects() const { return reconnects_; }

 private:
  int open() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
  }

  // The bytes of a request whose headers never end.
  char byteAt(size_t i) const {
    static const std::string head =
        "POST /api/call/GetState HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
    return i < head.size() ? head[i] : 'a';
  }

  void run(std::chrono::milliseconds period) {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      for (size_t i = 0; i < fds_.size(); ++i) {
        char byte = byteAt(sent_[i]);
        char drain[256];
        bool closed = fds_[i] < 0 || ::recv(fds_[i], drain, sizeof drain, 0) == 0 ||
                      ::send(fds_[i], &byte, 1, MSG_NOSIGNAL) != 1;
        if (closed) {
          if (fds_[i] >= 0) ::close(fds_[i]);
          fds_[i] = open();
          sent_[i] = 0;
          ++reconnects_;
        } else {
          ++sent_[i];
        }
      }
      next += period;
      while (!stop_ && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(10ms);
    }
  }

  const int port_;
  std::vector<int> fds_;
  std::vector<size_t> sent_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::thread thread_;
};

// keepAlive 1: the page's polling connection; 0: a new connection per call.
void BM_HeadlessGetStateBesideSlowClients(benchmark::State& state) {
  const bool keepAlive = state.range(0) != 0;
  fakes::ConfigHome home;
  auto desktop = NewDesktop(nullptr, DesktopOptions{});
  HeadlessShell shell(nullptr, "/nonexistent");
  desktop->startup(Context::background(), shell);
  Bridge bridge;
  registerDesktopMethods(bridge, *desktop);

  HeadlessOptions options;  // the product's limits and deadlines
  options.token = kToken;
  HeadlessServer server(bridge, options);
  if (!server.bind().ok()) {
    state.SkipWithError("cannot bind");
    return;
  }
  std::thread serving([&] { (void)server.serve(); });
  {
    SlowClients slow(server.port(), 300, 500ms);
    std::this_thread::sleep_for(1s);  // every slow client has sent a byte or two

    httplib::Client client("127.0.0.1", server.port());
    client.set_keep_alive(keepAlive);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(30s);
    httplib::Headers headers{{"X-Tingchao-Token", kToken}};
    std::vector<double> ms;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      auto res = client.Post("/api/call/GetState", headers, "[]", "application/json");
      auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
      if (!res || res->status != 200) {
        state.SkipWithError("GetState failed");
        break;
      }
      state.SetIterationTime(took.count());
      ms.push_back(took.count() * 1000);
      // The page polls every 800 ms; a faster pace still shows any stall.
      std::this_thread::sleep_for(20ms);
    }
    if (!ms.empty()) {
      std::sort(ms.begin(), ms.end());
      state.counters["median_ms"] = ms[ms.size() / 2];
      state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
      state.counters["max_ms"] = ms.back();
      state.counters["slow_reconnects"] = slow.reconnects();
    }
    client.stop();
  }
  server.stop();
  serving.join();
  desktop->shutdown(Context::background());
}
// Ten seconds each: the slow clients are cut off at the header deadline
// (3 s) and come back several times while the page calls.
BENCHMARK(BM_HeadlessGetStateBesideSlowClients)
    ->ArgName("keepAlive")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

}  // namespace
}  // namespace tingchao
