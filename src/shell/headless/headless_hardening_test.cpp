// The loopback server against hostile and careless clients, over raw
// sockets: requests a browser would never send, cross-site requests, bodies
// over the cap, hundreds of idle connections and a client that trickles its
// request byte by byte.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "shell/bridge.h"
#include "shell/headless/headless_server.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "fedcba9876543210fedcba9876543210";

const Asset* pageAsset(std::string_view path) {
  static const Asset index{"/index.html", "text/html; charset=utf-8",
                           "<!doctype html><html><head></head><body>page</body></html>"};
  static const Asset script{"/assets/app.js", "text/javascript; charset=utf-8", "run();"};
  if (path == "/" || path == "/index.html") return &index;
  if (path == "/assets/app.js") return &script;
  return nullptr;
}

// A connected TCP socket to the server, closed on destruction.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything the server sends until it closes the connection, a complete
  // answer has arrived (headers and Content-Length bytes), or `timeout`.
  std::string receive(std::chrono::milliseconds timeout = 5s) {
    std::string in;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!complete(in)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    return in;
  }
  // True once the server has closed the connection (within `timeout`).
  bool closedByServer(std::chrono::milliseconds timeout) {
    if (closed_) return true;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[256];
    return ::recv(fd_, buf, sizeof buf, 0) <= 0;
  }

 private:
  static bool complete(const std::string& in) {
    size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t at = in.find("Content-Length: ");
    if (at == std::string::npos || at > end) return true;
    size_t length = std::stoul(in.substr(at + 16));
    return in.size() >= end + 4 + length;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

int statusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(answer.c_str() + 9);
}

class HeadlessHardeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_.bind("Echo", [](const Json& v) { return v; });
    HeadlessOptions options;
    options.token = kToken;
    options.workers = 2;
    options.findAsset = pageAsset;
    options.requestDeadline = 400ms;
    options.idleTimeout = 400ms;
    server_ = std::make_unique<HeadlessServer>(bridge_, options);
    ASSERT_TRUE(server_->bind().ok());
    port_ = server_->port();
    host_ = "127.0.0.1:" + std::to_string(port_);
    thread_ = std::thread([this] { served_ = server_->serve(); });
  }
  void TearDown() override {
    server_->stop();
    if (thread_.joinable()) thread_.join();
    EXPECT_TRUE(served_.ok());
  }

  // One request on a fresh connection; the answer as received.
  std::string exchange(const std::string& request) {
    RawConnection c(port_);
    EXPECT_TRUE(c.connected());
    EXPECT_TRUE(c.send(request));
    return c.receive();
  }

  // The page's call: a bound method through an ordinary client.
  httplib::Result pageCall(std::chrono::seconds timeout) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    return client.Post("/api/call/Echo", httplib::Headers{{"X-Tingchao-Token", kToken}}, "[7]",
                       "application/json");
  }

  Bridge bridge_;
  std::unique_ptr<HeadlessServer> server_;
  int port_ = 0;
  std::string host_;
  std::thread thread_;
  Status served_;
};

TEST_F(HeadlessHardeningTest, AnswersHostileRequestsAsTheContractSays) {
  const std::string own = "http://" + host_;
  auto get = [&](const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra +
           "Connection: close\r\n\r\n";
  };
  auto post = [&](const std::string& headers, const std::string& body) {
    return "POST /api/call/Echo HTTP/1.1\r\nHost: " + host_ + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  };
  struct Case {
    const char* name;
    std::string request;
    std::set<int> statuses;  // acceptable answers
  } cases[] = {
      // Nothing outside the embedded page, however the path is spelled.
      {"parent folders", get("/../../../../etc/passwd"), {400, 404}},
      {"encoded parent folders", get("/%2e%2e/%2e%2e/%2e%2e/etc/passwd"), {400, 404}},
      {"mixed encoding", get("/assets/%2E%2e/%2e./index.html"), {400, 404}},
      {"encoded slashes", get("/..%2f..%2f..%2fetc%2fpasswd"), {400, 404}},
      {"double slash", get("//etc/passwd"), {400, 404}},
      {"backslashes", get("/..\\..\\etc\\passwd"), {400, 404}},
      {"NUL byte", get("/index.html%00.js"), {400, 404}},
      {"absolute form, own host", get(own + "/etc/passwd"), {400, 404}},
      {"absolute form, other host", get("http://evil.example/"), {400, 403, 404}},
      {"asterisk", get("*"), {400, 404}},
      {"no Host header", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", {400, 403}},
      {"foreign Host (DNS rebinding)",
       "GET / HTTP/1.1\r\nHost: rebind.evil.example:" + std::to_string(port_) +
           "\r\nConnection: close\r\n\r\n",
       {403}},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", {400, 403}},
      // Cross-site requests: a page elsewhere can send a "simple" POST
      // (text/plain, no custom header) but never our token.
      {"cross-site simple POST",
       post("Origin: http://evil.example\r\nContent-Type: text/plain\r\n", "[1]"),
       {403}},
      {"simple POST without Origin or token", post("Content-Type: text/plain\r\n", "[1]"), {401}},
      {"own Origin without token",
       post("Origin: " + own + "\r\nContent-Type: text/plain\r\n", "[1]"),
       {401}},
      {"token in the query instead of the header",
       "POST /api/call/Echo?token=" + std::string(kToken) + " HTTP/1.1\r\nHost: " + host_ +
           "\r\nContent-Length: 3\r\nConnection: close\r\n\r\n[1]",
       {401}},
      {"token with another case",
       post("X-Tingchao-Token: FEDCBA9876543210FEDCBA9876543210\r\n", "[1]"),
       {401}},
      {"own Origin with token",
       post("Origin: " + own + "\r\nX-Tingchao-Token: " + kToken + "\r\n", "[1]"),
       {200}},
      // A body over the cap is refused from its declared length.
      {"declared body over 1 MiB",
       "POST /api/call/Echo HTTP/1.1\r\nHost: " + host_ + "\r\nX-Tingchao-Token: " + kToken +
           "\r\nContent-Length: 2097152\r\nConnection: close\r\n\r\n[1,",
       {413}},
      {"method the server does not know",
       "BREW / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n",
       {400, 405}},
  };
  for (const auto& c : cases) {
    std::string answer = exchange(c.request);
    int status = statusOf(answer);
    EXPECT_TRUE(c.statuses.count(status)) << c.name << ": " << answer.substr(0, 120);
    EXPECT_EQ(answer.find("root:"), std::string::npos) << c.name;
    EXPECT_EQ(answer.find("page</body>"), std::string::npos) << c.name;
  }
  // A body really sent over the cap: answered, and the server goes on.
  RawConnection big(port_);
  ASSERT_TRUE(big.send("POST /api/call/Echo HTTP/1.1\r\nHost: " + host_ +
                       "\r\nX-Tingchao-Token: " + kToken + "\r\nContent-Length: 1048577\r\n\r\n"));
  std::string chunk(64 * 1024, ' ');
  for (int i = 0; i < 17 && big.send(chunk); ++i) {
  }
  EXPECT_EQ(statusOf(big.receive()), 413);
  auto after = pageCall(5s);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, R"({"result":7})");
}

// Ranges are not served: a Range header never cuts a file or a call's reply
// short under a 200.
TEST_F(HeadlessHardeningTest, RangeHeadersGetTheWholeAnswer) {
  const struct {
    std::string request;
    std::string tail;  // the answer ends with it
  } cases[] = {
      {"GET /assets/app.js HTTP/1.1\r\nHost: " + host_ +
           "\r\nRange: bytes=1-2\r\nConnection: close\r\n\r\n",
       "\r\n\r\nrun();"},
      {"GET /assets/app.js HTTP/1.1\r\nHost: " + host_ +
           "\r\nRange: bytes=0-0,3-4\r\nConnection: close\r\n\r\n",
       "\r\n\r\nrun();"},
      {"POST /api/call/Echo HTTP/1.1\r\nHost: " + host_ + "\r\nX-Tingchao-Token: " + kToken +
           "\r\nRange: bytes=0-3\r\nContent-Length: 5\r\nConnection: close\r\n\r\n[\"x\"]",
       "\r\n\r\n{\"result\":\"x\"}"},
  };
  for (const auto& c : cases) {
    std::string answer = exchange(c.request);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
    EXPECT_EQ(answer.find("Content-Range"), std::string::npos) << answer;
    ASSERT_GE(answer.size(), c.tail.size()) << answer;
    EXPECT_EQ(answer.substr(answer.size() - c.tail.size()), c.tail) << answer;
  }
}

// A browser keeps preconnected sockets idle; hundreds of them must not keep
// the page's calls waiting, and the server closes them after its idle time.
TEST_F(HeadlessHardeningTest, TwoHundredIdleConnectionsDoNotDelayThePage) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  for (int i = 0; i < 5; ++i) {
    auto started = std::chrono::steady_clock::now();
    // Without a thread per connection this call waits behind every idle
    // socket in turn (tens of seconds); the client gives up after 3 s.
    auto res = pageCall(3s);
    ASSERT_TRUE(res) << "call " << i << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->body, R"({"result":7})");
    std::printf(
        "[headless] call %d beside 200 idle connections: %.1f ms\n", i,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count());
  }
  for (auto& c : idle) EXPECT_TRUE(c->closedByServer(5s));
}

// A client that sends its request one byte at a time holds only its own
// connection, and only until the request deadline: then it is answered 408
// and cut off.
TEST_F(HeadlessHardeningTest, SlowClientIsCutOffAndDelaysNobody) {
  RawConnection slow(port_);
  ASSERT_TRUE(slow.connected());
  const std::string request = "POST /api/call/Echo HTTP/1.1\r\nHost: " + host_ +
                              "\r\nX-Tingchao-Token: " + kToken +
                              "\r\nContent-Length: 3\r\n\r\n[1]";
  std::thread trickle([&] {
    for (char byte : request) {
      if (!slow.send(std::string_view(&byte, 1))) break;
      std::this_thread::sleep_for(50ms);  // the whole request would take 5 s
    }
  });
  auto res = pageCall(3s);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"result":7})");
  std::string answer = slow.receive(5s);
  EXPECT_EQ(statusOf(answer), 408) << answer;
  EXPECT_TRUE(slow.closedByServer(5s));
  trickle.join();
}

// Stopping does not wait for idle connections to time out.
TEST(HeadlessHardening, StopsPromptlyWithIdleConnectionsOpen) {
  Bridge bridge;
  HeadlessOptions options;
  options.token = kToken;
  options.findAsset = pageAsset;
  options.idleTimeout = 60s;
  HeadlessServer server(bridge, options);
  ASSERT_TRUE(server.bind().ok());
  Status served;
  std::thread serving([&] { served = server.serve(); });
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawConnection>(server.port()));
  // Every connection has been taken up by the server once a call answers.
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(client.Get("/"));
  server.stop();
  serving.join();  // would take the 60 s idle time without the wake-up
  EXPECT_TRUE(served.ok());
  for (auto& c : idle) EXPECT_TRUE(c->closedByServer(5s));
}

}  // namespace
}  // namespace tingchao
