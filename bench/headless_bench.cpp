// Headless mode: a GetState call over loopback (goal: under 1 ms median) and
// the time from exec to the `listening` line of the real program (goal: under
// 50 ms). Run with --benchmark_repetitions for a median of the calls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "monitor/desktop.h"
#include "shell/bridge.h"
#include "shell/desktop_methods.h"
#include "shell/headless/headless_server.h"
#include "shell/headless/headless_shell.h"
#include "tests/fakes/test_env.h"

// Times headless mode in two ways: an in-process server answering an HTTP client over loopback,
// and the built program spawned as a child whose standard output is watched. The first benchmark
// connects desktop, bridge and server before its client, and stops the server and joins its thread
// before shutting the desktop down. The second gives the child a copy of this process's
// environment, read after ConfigHome exists, and reports the returned seconds as manual time.
extern char** environ;

namespace tingchao {
namespace {

constexpr const char* kToken = "bench-token";

void BM_HeadlessGetState(benchmark::State& state) {
  fakes::ConfigHome home;
  auto desktop = NewDesktop(nullptr, DesktopOptions{});
  HeadlessShell shell(nullptr, "/nonexistent");
  desktop->startup(Context::background(), shell);
  Bridge bridge;
  registerDesktopMethods(bridge, *desktop);

  HeadlessOptions options;
  options.token = kToken;
  HeadlessServer server(bridge, options);
  // Binding comes before the serving thread starts, so the port is settled by the time the client
  // asks for it.
  if (!server.bind().ok()) {
    state.SkipWithError("cannot bind");
    return;
  }
  std::thread serving([&] { (void)server.serve(); });

  // One kept-alive connection, as the page's polling uses.
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do
  httplib::Headers headers{{"X-Tingchao-Token", kToken}};
  for (auto _ : state) {
    auto res = client.Post("/api/call/GetState", headers, "[]", "application/json");
    if (!res || res->status != 200) {
      state.SkipWithError("GetState failed");
      break;
    }
    benchmark::DoNotOptimize(res->body.data());
  }
  client.stop();
  // stop() has to come before join(), which waits for serve() to return; destroying a thread that
  // is still joinable would end the program.
  server.stop();
  serving.join();
  desktop->shutdown(Context::background());
}
BENCHMARK(BM_HeadlessGetState)->Unit(benchmark::kMicrosecond);

// Spawns the program and reads its standard output up to the first line;
// the time from just before the spawn to that line.
double secondsToListening(const std::vector<std::string>& env) {
  int out[2];
  // Both ends close on exec, but the copy made by dup2 does not carry that flag, so the child
  // keeps the pipe only as its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string bin = TINGCHAO_BINARY;
  std::vector<std::string> args = {bin, "--headless", "--listen", "127.0.0.1:0"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  for (auto& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent gives up its write end too; otherwise read() would not see end of file when the
  // child exits without printing a line.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }
  std::string buf;
  char chunk[256];
  double seconds = -1;
  pollfd p{out[0], POLLIN, 0};
  // The 10 s limit is for each wait, not the whole read; on a timeout or end of file, seconds
  // stays -1.
  while (::poll(&p, 1, 10000) > 0) {
    ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    if (buf.find('\n') != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  // A prefix test: a first line with other text gives -1 even when it was timed.
  return buf.rfind("listening http://127.0.0.1:", 0) == 0 ? seconds : -1;
}

void BM_HeadlessReady(benchmark::State& state) {
  fakes::ConfigHome home;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (auto _ : state) {
    double seconds = secondsToListening(env);
    if (seconds < 0) {
      state.SkipWithError("no listening line");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_HeadlessReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace tingchao
