// The store simulator's speed: CPU time of one pickup answer inside the
// process, and requests per second over loopback with the simulator program
// pinned to one core (its own CPU time per request read from /proc).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/url.h"
#include "simulator.h"

// Measures the pickup answer in two ways. BM_PickupAnswer calls Simulator::pickup directly on a
// hand-moved clock, while BM_PickupOverLoopback spawns the simulator binary and has client threads
// fetch one fixed path over HTTP. SimProcess owns that child and must read the GLOBAL= address
// from its output before requests can go out; an empty address makes the benchmark skip. The
// child's CPU time is read by pid around each batch, so the clients' work stays out of it.
extern char** environ;

namespace tingchao::sim {
namespace {

using namespace std::chrono_literals;

fakes::SiteRequest pickupRequest(const AreaWorld& w, bool byLocation, size_t parts) {
  fakes::SiteRequest r;
  r.area = w.area.ShortCode;
  r.route = fakes::kPickupRoute;
  r.rawQuery = "pl=true";
  for (size_t i = 0; i < parts; ++i) {
    // Both indexes wrap: with two series, i = 0, 1, 2 takes series 0, 1, 0 and codes 0, 1, 2, each
    // modulo that series' length. Neither list may be empty.
    const auto& series = w.series[i % w.series.size()].second;
    r.rawQuery += "&mts." + std::to_string(i) + "=regular&parts." + std::to_string(i) + "=" +
                  queryEscape(series[i % series.size()].Code);
  }
  // Index 5 requires an area with at least six stores.
  r.rawQuery +=
      byLocation ? "&location=" + w.stores[5].District : "&store=" + w.stores[5].StoreNumber;
  r.params = parseQuery(r.rawQuery);
  return r;
}

// One answer as the pickup handler builds it: query check, life, layout.
void BM_PickupAnswer(benchmark::State& state, const char* area, bool byLocation) {
  // Declared before the simulator, which is given its address, so it is destroyed after it.
  ManualClock clock;
  SimulatorOptions o;
  o.clock = &clock;
  o.pageFillerBytes = 0;
  Simulator sim(o);
  const auto request = pickupRequest(*sim.areaWorld(area), byLocation, 3);
  size_t bytes = 0;
  for (auto _ : state) {
    auto answer = sim.pickup(request);
    bytes += answer.body.size();
    benchmark::DoNotOptimize(answer);
    // Simulated time moves 3 s per answer without any real waiting.
    clock.advance(3s);
  }
  state.counters["answer_bytes"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_PickupAnswer, us_by_store, "us", false);
BENCHMARK_CAPTURE(BM_PickupAnswer, cn_by_postal_code_8_stores, "cn", true);
BENCHMARK_CAPTURE(BM_PickupAnswer, hk_eligibility, "hk", false);

// User plus system CPU time of a process so far.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself contain spaces or ')', so fields are
  // counted from the last one.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Skipping ") " lands on field 3, which is why the loop counter starts at 3.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  // The fields are clock ticks: at 100 per second, 250 ticks give 2.5 s, and differences under 10
  // ms are lost.
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The program pinned to CPU 0 (through taskset when present).
class SimProcess {
 public:
  SimProcess() {
    int out[2];
    // The pipe's own descriptors close on exec, but the copy made on stdout stays open. Once the
    // parent closes its write end, a child that dies early shows up as end of file.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args;
    const bool pin = ::access("/usr/bin/taskset", X_OK) == 0;
    // taskset replaces itself with the program, so pid_ is still the simulator's for both /proc
    // and SIGTERM.
    if (pin) args = {"/usr/bin/taskset", "-c", "0"};
    for (const char* a : {TINGCHAO_SIM_BINARY, "--throttle-chance", "0", "--slow-chance", "0",
                          "--fail-chance", "0", "--page-filler", "0"}) {
      args.emplace_back(a);
    }
    // These pointers refer into args, which must not change until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      // The short timeout lets the loop recheck its 10 s deadline while the child is silent.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    auto at = line.find("GLOBAL=");
    // "GLOBAL=abc X" gives length 10 - 0 - 7 = 3, hence "abc".
    if (at != std::string::npos) global_ = line.substr(at + 7, line.find(' ', at) - at - 7);
  }
  ~SimProcess() {
    // With pid_ at -1, kill would signal every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  const std::string& global() const { return global_; }

 private:
  pid_t pid_ = -1;
  std::string global_;
};

// Requests per second over loopback from `state.range(0)` keep-alive
// connections, and the simulator's own CPU time per request.
void BM_PickupOverLoopback(benchmark::State& state) {
  SimProcess sim;
  if (sim.global().empty()) {
    state.SkipWithError("tingchao-sim did not start");
    return;
  }
  const std::string path =
      "/shop/retail/pickup-message?pl=true&mts.0=regular&parts.0=MQ7T3LL%2FA"
      "&mts.1=regular&parts.1=MF913LL%2FA&store=R002";
  const int connections = static_cast<int>(state.range(0));
  std::atomic<int64_t> total{0};
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    const double cpuBefore = cpuSeconds(sim.pid());
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    std::atomic<int64_t> done{0};
    for (int c = 0; c < connections; ++c) {
      clients.emplace_back([&] {
        httplib::Client client(sim.global());
        client.set_keep_alive(true);
        // The batch is split among the threads: one connection sends 2000 requests, four send 500
        // each.
        for (int i = 0; i < 2000 / connections; ++i) {
          auto res = client.Get(path.c_str());
          if (res && res->status == 200) ++done;
        }
      });
    }
    for (auto& t : clients) t.join();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += cpuSeconds(sim.pid()) - cpuBefore;
    total += done;
  }
  state.counters["requests_per_s"] = static_cast<double>(total) / wall;
  state.counters["sim_cpu_us_per_request"] = cpu * 1e6 / static_cast<double>(total);
  // A value near 1 means the simulator kept one full core busy.
  state.counters["sim_core_share"] = cpu / wall;
}
BENCHMARK(BM_PickupOverLoopback)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace tingchao::sim
