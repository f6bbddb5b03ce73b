// The headless contract as its users see it: the real program, started as a
// process, its one line on standard output, calls over loopback and a clean
// exit on SIGINT and SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/fakes/test_env.h"

extern char** environ;

namespace tingchao {
namespace {

using namespace std::chrono_literals;

// One run of the program with standard output and error captured.
class Program {
 public:
  explicit Program(std::vector<std::string> args, std::vector<std::string> env = {}) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    args.insert(args.begin(), TINGCHAO_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "TINGCHAO_TOKEN=", 15) != 0) env_.emplace_back(*e);
    }
    for (auto& e : env) env_.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, TINGCHAO_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // The first line on standard output, without its newline; empty when the
  // program ends or stays silent for `timeout`.
  std::string readLine(std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (outBuf_.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(out_, outBuf_, static_cast<int>(left.count()))) break;
    }
    size_t nl = outBuf_.find('\n');
    if (nl == std::string::npos) return "";
    std::string line = outBuf_.substr(0, nl);
    outBuf_.erase(0, nl + 1);
    return line;
  }

  // Sends `sig` and waits for the exit; the exit status, or -1 when it did
  // not exit normally within the time.
  int stop(int sig) {
    ::kill(pid_, sig);
    return wait();
  }
  int wait(std::chrono::milliseconds timeout = 20s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  // Everything written to the two streams after the program ended.
  std::string restOfOutput() {
    while (readSome(out_, outBuf_, 0)) {
    }
    return outBuf_;
  }
  std::string errors() {
    while (readSome(err_, errBuf_, 0)) {
    }
    return errBuf_;
  }

 private:
  static bool readSome(int fd, std::string& buf, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string outBuf_, errBuf_;
  std::vector<std::string> env_;
};

struct Listening {
  int port = 0;
  std::string token;
};

// Reads "listening http://127.0.0.1:PORT/?token=TOKEN".
bool parseListening(const std::string& line, Listening& out) {
  const std::string prefix = "listening http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) return false;
  size_t slash = line.find("/?token=", prefix.size());
  if (slash == std::string::npos || slash == prefix.size()) return false;
  std::string port = line.substr(prefix.size(), slash - prefix.size());
  if (port.find_first_not_of("0123456789") != std::string::npos) return false;
  out.port = std::stoi(port);
  out.token = line.substr(slash + 8);
  return out.port > 0 && !out.token.empty();
}

class HeadlessProcessTest : public ::testing::Test {
 protected:
  fakes::ConfigHome home_;
};

TEST_F(HeadlessProcessTest, ServesTheContractAndStopsCleanlyOnSigterm) {
  Program app({"--headless", "--listen", "127.0.0.1:0"});
  std::string line = app.readLine();
  Listening at;
  ASSERT_TRUE(parseListening(line, at)) << line << "\n" << app.errors();
  EXPECT_EQ(at.token.size(), 32u);
  EXPECT_EQ(at.token.find_first_not_of("0123456789abcdef"), std::string::npos);

  httplib::Client client("127.0.0.1", at.port);
  client.set_read_timeout(10);
  httplib::Headers auth{{"X-Tingchao-Token", at.token}};

  auto state = client.Post("/api/call/GetState", auth, "[]", "application/json");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(*parseJson(state->body), *parseJson(R"({"result":{"items":[],"running":false,
      "phase":"已暂停","nextAt":0,"barkConfigured":false,"logs":[],"alert":null}})"));

  struct Case {
    const char* name;
    const char* path;
    const char* body;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", "/api/call/GetState", "[]", {}, 401},
      {"unknown method", "/api/call/NoSuchMethod", "[]", auth, 404},
      {"body not an array", "/api/call/GetState", "{}", auth, 400},
      {"foreign host",
       "/api/call/GetState",
       "[]",
       {{"X-Tingchao-Token", at.token}, {"Host", "attacker.example:" + std::to_string(at.port)}},
       403},
      {"foreign origin",
       "/api/call/GetState",
       "[]",
       {{"X-Tingchao-Token", at.token}, {"Origin", "http://attacker.example"}},
       403},
      {"pause", "/api/call/Pause", "[]", auth, 200},
  };
  for (const auto& c : cases) {
    auto res = client.Post(c.path, c.headers, c.body, "application/json");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
  }

  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("window, \"Desktop\""), std::string::npos);

  EXPECT_EQ(app.stop(SIGTERM), 0) << app.errors();
  // The listening line is the only thing on standard output.
  EXPECT_EQ(app.restOfOutput(), "");
}

TEST_F(HeadlessProcessTest, UsesTheFixedTokenAndStopsOnSigint) {
  Program app({"--headless", "--listen=127.0.0.1:0"}, {"TINGCHAO_TOKEN=fixed-token-for-tests"});
  Listening at;
  std::string line = app.readLine();
  ASSERT_TRUE(parseListening(line, at)) << line << "\n" << app.errors();
  EXPECT_EQ(at.token, "fixed-token-for-tests");
  httplib::Client client("127.0.0.1", at.port);
  auto res = client.Post("/api/call/GetState", {{"X-Tingchao-Token", "fixed-token-for-tests"}},
                         "[]", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(app.stop(SIGINT), 0) << app.errors();
}

TEST_F(HeadlessProcessTest, RefusesToListenBeyondLoopback) {
  for (const char* address : {"0.0.0.0:0", "192.168.1.10:8080", "[::]:0", "example.com:80"}) {
    Program app({"--headless", "--listen", address});
    EXPECT_EQ(app.wait(), 2) << address;
    EXPECT_EQ(app.restOfOutput(), "") << address;
    EXPECT_NE(app.errors().find("127.0.0.1"), std::string::npos) << address;
  }
}

TEST_F(HeadlessProcessTest, ReportsAPortInUse) {
  httplib::Server holder;
  int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  Program app({"--headless", "--listen", "127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(app.wait(), 1);
  EXPECT_EQ(app.restOfOutput(), "");
  EXPECT_NE(app.errors().find(std::to_string(port)), std::string::npos) << app.errors();
}

}  // namespace
}  // namespace tingchao
