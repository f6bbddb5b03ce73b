// One in-stock detection end to end: the real program in headless mode, the
// fake store site, a fake Bark receiver (HTTPS) and a fake statistics
// service, all on loopback. The program runs with its production pacing, so
// one round of two stores takes about four seconds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "tests/fakes/bark_receiver.h"
#include "tests/fakes/stats_service.h"
#include "tests/fakes/store_site.h"
#include "tests/fakes/test_env.h"

extern char** environ;

namespace tingchao {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* kToken = "integration-token";

// The program started with a given environment; standard output is read for
// the "listening" line, standard error is kept for failure messages.
class HeadlessProgram {
 public:
  explicit HeadlessProgram(const std::vector<std::string>& env) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> args = {TINGCHAO_BINARY, "--headless", "--listen", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, TINGCHAO_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~HeadlessProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // The port from "listening http://127.0.0.1:PORT/?token=...", or 0.
  int waitForPort() {
    std::string line;
    auto end = std::chrono::steady_clock::now() + 20s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (!readSome(out_, line, 200) && exited()) break;
    }
    const std::string prefix = "listening http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) return 0;
    return std::atoi(line.c_str() + prefix.size());
  }

  // SIGTERM, then the exit status (-1 when it does not exit in time).
  int terminate() {
    ::kill(pid_, SIGTERM);
    auto end = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string errors() {
    while (readSome(err_, err_buf_, 0)) {
    }
    return err_buf_;
  }

 private:
  bool exited() {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == pid_ && (pid_ = -1, true);
  }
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
  int out_ = -1;
  int err_ = -1;
  std::string err_buf_;
};

// Calls a bound method over the headless bridge.
Json call(int port, const std::string& method, const std::string& args = "[]") {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  httplib::Headers headers = {{"X-Tingchao-Token", kToken}};
  auto res = client.Post(("/api/call/" + method).c_str(), headers, args, "application/json");
  if (!res) return Json{{"error", "no answer"}};
  auto doc = parseJson(res->body);
  return doc ? *doc : Json{{"error", res->body}};
}

Json target(const std::string& store, const std::string& storeName, const std::string& part,
            const std::string& title) {
  return Json{{"id", "cn:" + store + ":" + part},
              {"area", {{"Title", "中国大陆"}, {"Locale", "zh_CN"}, {"ShortCode", "cn"}}},
              {"store",
               {{"StoreNumber", store},
                {"CityStoreName", storeName},
                {"Province", storeName.substr(0, storeName.find('-'))},
                {"City", ""},
                {"District", ""}}},
              {"product",
               {{"Title", title}, {"Type", "iphone18pro"}, {"Code", part}, {"PurchasePath", ""}}},
              {"status", "等待"},
              {"checkedAt", ""},
              {"detail", ""}};
}

TEST(AlertFlow, InStockAnswerAlertsPushesAndReportsOnce) {
  fakes::StoreSite site;
  site.setStock("R390", "MG8H4CH/A", "unavailable");
  site.setStock("R683", "MG8J4CH/A", "available");
  fakes::BarkReceiver bark;
  fakes::StatsService stats;

  fakes::TempDir dir;
  const std::string config = dir.str() + "/config";
  const std::string appDir = config + "/Corvanto/Tingchao2";
  std::filesystem::create_directories(appDir);
  Json settings{{"items",
                 {target("R683", "上海-环球港", "MG8J4CH/A", "iPhone 18 Pro 256GB 深蓝色"),
                  target("R390", "北京-王府井", "MG8H4CH/A", "iPhone 18 Pro 256GB 银色")}},
                {"bark", bark.base() + "/devkey"}};
  std::ofstream(appDir + "/settings.json") << dumpJson(settings, 2);

  // The program opens the bag with xdg-open: a stand-in records the address.
  const std::string bin = dir.str() + "/bin";
  const std::string opened = dir.str() + "/opened.txt";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
  ::chmod((bin + "/xdg-open").c_str(), 0755);

  HeadlessProgram program({
      "PATH=" + bin,
      "HOME=" + dir.str(),
      "XDG_CONFIG_HOME=" + config,
      "XDG_CACHE_HOME=" + dir.str() + "/cache",
      "TZ=Asia/Shanghai",
      "TINGCHAO_TOKEN=" + std::string(kToken),
      "TINGCHAO_STORE_CN_BASE=" + site.cnBase(),
      "TINGCHAO_STORE_GLOBAL_BASE=" + site.globalBase(),
      "TINGCHAO_STATS_BASE=" + stats.base(),
      "TINGCHAO_RELEASE_API=http://127.0.0.1:9/releases/latest",
      "TINGCHAO_TEST_CA_FILE=" + bark.caFile(),
  });
  const int port = program.waitForPort();
  ASSERT_GT(port, 0) << program.errors();

  Json started = call(port, "Start");
  ASSERT_TRUE(started.contains("result")) << dumpJson(started);

  // One round: R390 (nothing), 3 s, R683 (available). Polled like the page.
  Json state;
  auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    state = call(port, "GetState")["result"];
    if (state.is_object() && !state["alert"].is_null()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(state.is_object() && !state["alert"].is_null()) << dumpJson(state) << "\n"
                                                              << program.errors();
  EXPECT_EQ(state["alert"]["id"], "cn:R683:MG8J4CH/A");
  EXPECT_EQ(state["alert"]["status"], "有货");
  EXPECT_EQ(state["running"], false);
  EXPECT_EQ(state["phase"], "发现有货，已暂停");
  const std::string lastLog = state["logs"].back()["message"].get<std::string>();
  EXPECT_TRUE(endsWith(lastLog, " 有货")) << lastLog;
  EXPECT_EQ(lastLog, "上海-环球港 iPhone 18 Pro 256GB 深蓝色 有货");
  EXPECT_EQ(site.count(fakes::kPickupRoute), 2u);

  // The Bark push: one GET with title, body and the bag's address.
  ASSERT_TRUE(bark.waitForRequests(1)) << program.errors();
  auto pushes = bark.requests();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].method, "GET");
  EXPECT_EQ(pushes[0].path, "/devkey");
  EXPECT_EQ(pushes[0].params["title"], std::vector<std::string>{"有货提醒"});
  EXPECT_EQ(pushes[0].params["body"],
            std::vector<std::string>{"上海-环球港 iPhone 18 Pro 256GB 深蓝色"});
  EXPECT_EQ(pushes[0].params["url"], std::vector<std::string>{site.cnBase() + "/shop/bag"});

  // Nothing is reported until the page says it showed the alert.
  EXPECT_TRUE(stats.events().empty());
  Json shown = call(port, "AlertShown", R"(["cn:R683:MG8J4CH/A"])");
  ASSERT_TRUE(shown.contains("result")) << dumpJson(shown);
  ASSERT_TRUE(stats.waitForEvents(1)) << program.errors();
  EXPECT_EQ(program.terminate(), 0) << program.errors();

  auto events = stats.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].header("Content-Type"), "application/json");
  auto body = nlohmann::ordered_json::parse(events[0].body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("area", "province", "city", "store_number", "store_name", "model",
                                "capacity", "color", "sku", "detected_at"));
  EXPECT_EQ(body["store_number"], "R683");
  EXPECT_EQ(body["sku"], "MG8J4CH/A");
  EXPECT_EQ(body["model"], "iPhone 18 Pro");
  EXPECT_EQ(body["capacity"], "256GB");
  EXPECT_EQ(body["color"], "深蓝色");
  EXPECT_EQ(body["city"], "上海");
  EXPECT_TRUE(endsWith(body["detected_at"].get<std::string>(), "Z"));

  std::ifstream openedFile(opened);
  std::string openedURL;
  std::getline(openedFile, openedURL);
  EXPECT_EQ(openedURL, site.cnBase() + "/shop/bag");
}

}  // namespace
}  // namespace tingchao
