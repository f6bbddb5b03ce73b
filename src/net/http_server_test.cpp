// The server's own rules over real sockets: what the screen hook sees and
// when, the body rules, the per-address cap, handlers off the server's
// threads and a stop that waits for them.
#include "net/http_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tingchao {
namespace {

using namespace std::chrono_literals;

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` on a fresh connection; what comes back until the server
// closes it or `timeout` passes.
std::string roundTrip(int port, const std::string& request,
                      std::chrono::milliseconds timeout = 5s) {
  int fd = connectTo(port);
  if (fd < 0) return "";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string in;
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return in;
}

int statusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

HttpAnswer text(std::string body) {
  HttpAnswer a;
  a.contentType = "text/plain";
  a.body = std::move(body);
  return a;
}

TEST(HttpServer, ScreensFromTheHeadersAndHandlesTheWholeBody) {
  std::mutex mu;
  std::vector<std::string> seen;
  HttpHooks hooks;
  hooks.screen = [&](const HttpHead& head) -> std::optional<HttpAnswer> {
    std::lock_guard lock(mu);
    seen.push_back(head.method + " " + head.path + " " + head.version + " " +
                   (head.header("x-KEY") ? *head.header("x-KEY") : "-"));
    if (head.header("X-Refuse")) {
      HttpAnswer a = text("refused");
      a.status = 403;
      return a;
    }
    return std::nullopt;
  };
  hooks.handle = [](const IncomingRequest& r) {
    return text(r.head.method + ":" + r.body + ":" + r.head.clientAddress);
  };
  HttpServer server(HttpServerOptions{}, hooks);
  ASSERT_TRUE(server.bind().ok());
  ASSERT_TRUE(server.start().ok());
  int port = server.port();
  const std::string host = "Host: 127.0.0.1\r\nConnection: close\r\n";

  std::string answer = roundTrip(
      port, "POST /a%20b?q=1 HTTP/1.1\r\n" + host + "X-Key: v\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(statusOf(answer), 200) << answer;
  EXPECT_NE(answer.find("\r\n\r\nPOST:hello:127.0.0.1"), std::string::npos) << answer;

  // Refused from its headers: the body is never waited for.
  answer = roundTrip(
      port, "POST /x HTTP/1.1\r\n" + host + "X-Refuse: 1\r\nContent-Length: 100000\r\n\r\n");
  EXPECT_EQ(statusOf(answer), 403) << answer;

  // A decoded NUL would cut the path short; it stays encoded.
  answer = roundTrip(port, "GET /index.html%00.js HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(statusOf(answer), 200) << answer;
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /a b HTTP/1.1 v", "POST /x HTTP/1.1 -",
                                            "GET /index.html%00.js HTTP/1.1 -"}));
}

TEST(HttpServer, AppliesTheBodyRulesBeforeTheBody) {
  std::atomic<int> handled{0};
  HttpHooks hooks;
  hooks.handle = [&](const IncomingRequest&) {
    ++handled;
    return text("ok");
  };
  HttpServerOptions options;
  options.maxBodyBytes = 100;
  options.maxHeaderCount = 8;
  HttpServer server(options, hooks);
  ASSERT_TRUE(server.bind().ok());
  ASSERT_TRUE(server.start().ok());
  const std::string start = "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  const struct {
    const char* name;
    std::string headers;
    int status;  // 200: handled once the body has come
  } cases[] = {
      {"within the cap", "Content-Length: 100\r\n", 200},
      {"over the cap", "Content-Length: 101\r\n", 413},
      {"no length", "", 411},
      {"chunked", "Transfer-Encoding: chunked\r\n", 411},
      {"gzip", "Content-Encoding: gzip\r\nContent-Length: 10\r\n", 415},
      {"identity", "Content-Encoding: Identity\r\nContent-Length: 100\r\n", 200},
      {"length not a number", "Content-Length: 1x\r\n", 400},
      {"two Host headers", "Host: evil.example\r\nContent-Length: 1\r\n", 400},
      {"too many headers", "A: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\nF: 1\r\nG: 1\r\n", 431},
  };
  for (const auto& c : cases) {
    // A refusal comes without the body; an accepted request gets its body.
    std::string body = c.status == 200 ? std::string(100, 'x') : "";
    std::string answer = roundTrip(server.port(), start + c.headers + "\r\n" + body);
    EXPECT_EQ(statusOf(answer), c.status) << c.name << ": " << answer;
    if (c.status != 200) {
      EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(handled, 2);
}

TEST(HttpServer, CapsConnectionsPerClientAddress) {
  HttpHooks hooks;
  hooks.handle = [](const IncomingRequest&) { return text("ok"); };
  HttpServerOptions options;
  options.maxConnectionsPerAddress = 2;
  HttpServer server(options, hooks);
  ASSERT_TRUE(server.bind().ok());
  ASSERT_TRUE(server.start().ok());
  int held[2] = {connectTo(server.port()), connectTo(server.port())};
  auto until = std::chrono::steady_clock::now() + 5s;
  while (server.openConnections() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(server.openConnections(), 2u);
  // A third from the same address is closed unanswered.
  std::string third = roundTrip(server.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(third, "");
  for (int fd : held) ::close(fd);
  until = std::chrono::steady_clock::now() + 5s;
  while (server.openConnections() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(statusOf(roundTrip(server.port(),
                               "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")),
            200);
}

// A handler that waits holds only its own request; stop() waits for it and
// its answer still goes out.
TEST(HttpServer, HandlersRunOffTheServerThreadsAndStopWaitsForThem) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting{0};
  std::vector<std::thread> threads;
  std::mutex threadsMu;
  HttpHooks hooks;
  hooks.handle = [&](const IncomingRequest& r) {
    if (r.head.path == "/slow") {
      ++waiting;
      released.wait();
    }
    return text(r.head.path);
  };
  hooks.dispatch = [&](std::function<void()> task) {
    std::lock_guard lock(threadsMu);
    threads.emplace_back(std::move(task));
    return true;
  };
  HttpServer server(HttpServerOptions{}, hooks);
  ASSERT_TRUE(server.bind().ok());
  ASSERT_TRUE(server.start().ok());
  int port = server.port();
  const std::string tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  auto slow =
      std::async(std::launch::async, [&] { return roundTrip(port, "GET /slow" + tail, 10s); });
  while (waiting == 0) std::this_thread::sleep_for(1ms);
  std::string quick = roundTrip(port, "GET /quick" + tail);
  EXPECT_NE(quick.find("\r\n\r\n/quick"), std::string::npos) << quick;

  std::thread stopping([&] { server.stop(); });
  std::this_thread::sleep_for(20ms);
  release.set_value();
  stopping.join();
  EXPECT_NE(slow.get().find("\r\n\r\n/slow"), std::string::npos);
  for (auto& t : threads) t.join();
}

// Connects to [::1]:port; -1 where the machine has no IPv6 loopback.
int connectTo6(int port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  addr.sin6_addr = in6addr_loopback;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// Everything the peer sends until it closes (or the receive time-out).
std::string readAll(int fd) {
  std::string in;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return in;
    in.append(buf, static_cast<size_t>(n));
  }
}

// An IPv6 listener names its clients by their IPv6 address, and the cap per
// address leaves out the addresses the hook vouches for (a trusted proxy).
TEST(HttpServer, ServesIPv6AndLeavesVouchedForAddressesUncapped) {
  for (bool vouched : {false, true}) {
    std::mutex mu;
    std::vector<std::string> refusals;
    HttpHooks hooks;
    hooks.handle = [](const IncomingRequest& r) { return text(r.head.clientAddress); };
    hooks.uncapped = [vouched](const sockaddr*) { return vouched; };
    hooks.refused = [&](std::string_view reason) {
      std::lock_guard lock(mu);
      refusals.emplace_back(reason);
    };
    HttpServerOptions options;
    options.host = "::1";
    options.maxConnectionsPerAddress = 1;
    HttpServer server(options, hooks);
    if (!server.bind().ok()) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(server.start().ok());
    int held = connectTo6(server.port());
    ASSERT_GE(held, 0);
    auto until = std::chrono::steady_clock::now() + 5s;
    while (server.openConnections() < 1 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    int second = connectTo6(server.port());
    ASSERT_GE(second, 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n";
    ::send(second, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = readAll(second);
    if (vouched) {
      EXPECT_EQ(statusOf(answer), 200) << answer;
      EXPECT_NE(answer.find("\r\n\r\n::1"), std::string::npos) << answer;
    } else {
      EXPECT_EQ(answer, "");
      std::lock_guard lock(mu);
      EXPECT_EQ(refusals, std::vector<std::string>{"connections_per_address"});
    }
    ::close(second);
    ::close(held);
  }
}

// An answer the client does not take is cut off at the write deadline, read
// from the injected clock.
TEST(HttpServer, AnAnswerNotTakenIsCutAtTheWriteDeadline) {
  std::mutex mu;
  SteadyTime now = std::chrono::steady_clock::now();
  std::vector<std::string> refusals;
  std::atomic<bool> answered{false};
  HttpHooks hooks;
  hooks.handle = [](const IncomingRequest&) { return text(std::string(16 << 20, 'x')); };
  hooks.refused = [&](std::string_view reason) {
    std::lock_guard lock(mu);
    refusals.emplace_back(reason);
  };
  hooks.answered = [&](const HttpHead&, int, size_t, std::chrono::nanoseconds) { answered = true; };
  HttpServerOptions options;
  options.writeDeadline = 1s;
  options.now = [&] {
    std::lock_guard lock(mu);
    return now;
  };
  HttpServer server(options, hooks);
  ASSERT_TRUE(server.bind().ok());
  ASSERT_TRUE(server.start().ok());
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!answered && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(answered);
  server.enforceDeadlines();  // within the deadline: nothing happens
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(refusals.empty());
    now += 2s;
  }
  server.enforceDeadlines();
  std::string got = readAll(fd);
  EXPECT_LT(got.size(), size_t{16 << 20});
  ::close(fd);
  std::lock_guard lock(mu);
  EXPECT_EQ(refusals, std::vector<std::string>{"write_deadline"});
}

TEST(HttpServer, StartAfterStopFails) {
  HttpServer server(HttpServerOptions{}, HttpHooks{});
  ASSERT_TRUE(server.bind().ok());
  server.stop();
  EXPECT_FALSE(server.start().ok());
  EXPECT_FALSE(HttpServer(HttpServerOptions{}, HttpHooks{}).start().ok());  // never bound
}

}  // namespace
}  // namespace tingchao
