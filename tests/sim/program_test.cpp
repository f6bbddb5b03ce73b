// The tingchao-sim program: its start line, its help and its clean end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <re2/re2.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tingchao::sim {
namespace {

using namespace std::chrono_literals;

struct SimRun {
  pid_t pid = -1;
  int out = -1;
};

SimRun start(std::vector<std::string> args) {
  SimRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  args.insert(args.begin(), TINGCHAO_SIM_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn(&run.pid, TINGCHAO_SIM_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  run.out = out[0];
  return run;
}

// Standard output until `done` says so or the output ends.
std::string readUntil(int fd, bool (*done)(const std::string&)) {
  std::string text;
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!done(text) && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

int waitExit(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -2;
}

TEST(SimulatorProgram, PrintsOneLineServesAndEndsCleanlyOnEitherSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SimRun run = start({"--seed", "3", "--page-filler", "0"});
    ASSERT_GT(run.pid, 0);
    const std::string line =
        readUntil(run.out, [](const std::string& t) { return t.find('\n') != std::string::npos; });
    int cnPort = 0, globalPort = 0, controlPort = 0;
    ASSERT_TRUE(RE2::FullMatch(line,
                               "listening CN=http://127\\.0\\.0\\.1:(\\d+) "
                               "GLOBAL=http://127\\.0\\.0\\.1:(\\d+) "
                               "CONTROL=http://127\\.0\\.0\\.1:(\\d+)\n",
                               &cnPort, &globalPort, &controlPort))
        << line;
    EXPECT_GT(globalPort, 0);

    httplib::Client control("127.0.0.1", controlPort);
    auto health = control.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    httplib::Client cn("127.0.0.1", cnPort);
    auto shop = cn.Get("/shop");
    ASSERT_TRUE(shop);
    EXPECT_EQ(shop->status, 200);

    ::kill(run.pid, sig);
    EXPECT_EQ(waitExit(run.pid), 0) << sig;
    ::close(run.out);
  }
}

TEST(SimulatorProgram, HelpDocumentsTheControlInterfaceAndBadOptionsFail) {
  SimRun run = start({"--help"});
  const std::string help = readUntil(run.out, [](const std::string&) { return false; });
  EXPECT_EQ(waitExit(run.pid), 0);
  ::close(run.out);
  for (const char* word : {"--seed", "--cn-port", "POST /stock", "POST /throttle", "POST /free",
                           "POST /slow", "POST /reset", "GET  /requests"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }

  for (std::vector<std::string> bad : {std::vector<std::string>{"--seed"},
                                       {"--stock-chance", "2"},
                                       {"--cn-port", "70000"},
                                       {"--launch", "1"}}) {
    SimRun r = start(bad);
    EXPECT_EQ(waitExit(r.pid), 2) << bad[0];
    ::close(r.out);
  }
}

}  // namespace
}  // namespace tingchao::sim
