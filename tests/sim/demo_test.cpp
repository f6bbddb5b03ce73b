// What a newcomer sees, end to end: scripts/demo.sh --headless starts the
// store simulator and the program; through the headless contract the catalog
// refresh merges the simulator's changes, a watch list of every store of one
// city starts monitoring with the production pacing, an alert follows within
// two and a half minutes, and SIGTERM stops everything the script started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "tests/fakes/test_env.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

// The demo script in a process group of its own.
class Demo {
 public:
  explicit Demo(const std::vector<std::string>& env) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> args = {TINGCHAO_DEMO_SCRIPT, "--headless"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, TINGCHAO_DEMO_SCRIPT, &actions, &attr, argv.data(), envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Demo() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  pid_t pid() const { return pid_; }

  // Standard output up to the first line that starts with `prefix`, or "".
  std::string waitForLine(const std::string& prefix, std::chrono::seconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      size_t start = 0;
      for (size_t nl; (nl = out_buf_.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = out_buf_.substr(start, nl - start);
        if (startsWith(line, prefix)) return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      out_buf_.append(chunk, static_cast<size_t>(n));
    }
    return {};
  }
  const std::string& output() const { return out_buf_; }

  // SIGTERM to the script, then its exit status (-1 when it does not exit).
  int terminate() {
    ::kill(pid_, SIGTERM);
    auto end = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string out_buf_;
};

class Bridge {
 public:
  Bridge(int port, std::string token) : port_(port), token_(std::move(token)) {}
  Json call(const std::string& method, const std::string& args = "[]") const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120, 0);
    httplib::Headers headers = {{"X-Tingchao-Token", token_}};
    auto res = client.Post(("/api/call/" + method).c_str(), headers, args, "application/json");
    if (!res) return Json{{"error", "no answer"}};
    auto doc = parseJson(res->body);
    return doc ? *doc : Json{{"error", res->body}};
  }

 private:
  int port_;
  std::string token_;
};

TEST(Demo, RefreshWatchACityAndGetAnAlertThenStopEverything) {
  fakes::TempDir dir;
  // Opening the bag goes to a stand-in that only records the address.
  const std::string bin = dir.str() + "/bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-open")
      << "#!/bin/sh\necho \"$1\" >> '" << dir.str() << "/opened.txt'\n";
  ::chmod((bin + "/xdg-open").c_str(), 0755);

  Demo demo({
      "PATH=" + bin + ":/usr/local/bin:/usr/bin:/bin",
      "HOME=" + dir.str(),
      "TMPDIR=" + dir.str(),
      "TZ=Asia/Shanghai",
      "TINGCHAO_BUILD_DIR=" TINGCHAO_BUILD_DIR,
      "TINGCHAO_DEMO_BUILD=0",
      "TINGCHAO_SIM_SEED=11",
  });
  const std::string prefix = "listening http://127.0.0.1:";
  const std::string line = demo.waitForLine(prefix, 60s);
  ASSERT_FALSE(line.empty()) << demo.output();
  // It is the last line on standard output.
  EXPECT_TRUE(endsWith(demo.output(), line + "\n")) << demo.output();
  const int port = std::atoi(line.c_str() + prefix.size());
  const std::string token = line.substr(line.find("token=") + 6);
  Bridge bridge(port, token);

  Json refreshed = bridge.call("RefreshCatalog", R"(["cn"])");
  ASSERT_TRUE(refreshed.contains("result")) << dumpJson(refreshed);
  const Json& catalog = refreshed["result"];
  std::vector<std::string> shanghai;
  bool renamed = false;
  for (const Json& s : catalog["stores"]) {
    if (s["City"] == "上海") shanghai.push_back(s["StoreNumber"].get<std::string>());
    if (endsWith(s["CityStoreName"].get<std::string>(), "旗舰店")) renamed = true;
  }
  EXPECT_TRUE(renamed);
  EXPECT_NE(std::find(shanghai.begin(), shanghai.end(), "R801"), shanghai.end());
  bool newColour = false;
  for (const Json& p : catalog["products"]) newColour |= p["Code"] == "MFG13CH/A";
  EXPECT_TRUE(newColour);
  ASSERT_GE(shanghai.size(), 5u);

  Json added = bridge.call("AddTargets", dumpJson(Json::array({"cn", shanghai, "MFG13CH/A"})));
  ASSERT_EQ(added["result"], shanghai.size()) << dumpJson(added);
  Json started = bridge.call("Start");
  ASSERT_TRUE(started.contains("result")) << dumpJson(started);

  Json state;
  const auto begin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begin < 150s) {
    state = bridge.call("GetState")["result"];
    if (state.is_object() && !state["alert"].is_null()) break;
    std::this_thread::sleep_for(800ms);
  }
  ASSERT_TRUE(state.is_object() && !state["alert"].is_null()) << dumpJson(state);
  EXPECT_EQ(state["alert"]["status"], "有货");
  EXPECT_EQ(state["phase"], "发现有货，已暂停");
  EXPECT_EQ(state["running"], false);

  const pid_t group = demo.pid();
  EXPECT_EQ(demo.terminate(), 0);
  // Nothing the script started is left running.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(-group, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone);
  httplib::Client after("127.0.0.1", port);
  after.set_connection_timeout(1, 0);
  EXPECT_FALSE(after.Get("/"));
}

}  // namespace
}  // namespace tingchao
