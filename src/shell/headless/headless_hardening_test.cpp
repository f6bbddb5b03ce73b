// The loopback server against hostile and careless clients, over raw
// sockets: requests a browser would never send, cross-site requests, bodies
// that must be refused before they are read, requests smuggled behind them,
// hundreds of idle connections, clients that trickle their requests and more
// connections than the server takes. Deadlines run on a clock the tests move.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <charconv>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "shell/bridge.h"
#include "shell/headless/headless_server.h"

namespace tingchao {
namespace {

// A chunk-size line's number: hexadecimal without a prefix.
std::string hexSize(size_t n) {
  char buf[20];
  auto end = std::to_chars(buf, buf + sizeof buf, n, 16).ptr;
  return std::string(buf, end);
}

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
  // Everything the server sends until it closes the connection (or
  // `timeout`).
  std::string receiveUntilClosed(std::chrono::milliseconds timeout) {
    std::string in;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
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

// The steady clock moved forward by the test.
class SkippingClock {
 public:
  SteadyTime now() const { return std::chrono::steady_clock::now() + skipped_.load(); }
  void skip(std::chrono::nanoseconds d) { skipped_ = skipped_.load() + d; }
  std::function<SteadyTime()> reader() {
    return [this] { return now(); };
  }

 private:
  std::atomic<std::chrono::nanoseconds> skipped_{std::chrono::nanoseconds(0)};
};

// Long enough that no real wait of a test reaches them; the tests skip the
// clock past them.
constexpr auto kHeaderDeadline = 60s;
constexpr auto kBodyDeadline = 120s;

class HeadlessHardeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_.bind("Echo", [this](const Json& v) {
      ++calls_;
      return v;
    });
    HeadlessOptions options;
    options.token = kToken;
    options.workers = 2;
    options.findAsset = pageAsset;
    options.headerDeadline = kHeaderDeadline;
    options.bodyDeadline = kBodyDeadline;
    options.maxConnections = maxConnections();
    options.now = clock_.reader();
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

  virtual int maxConnections() const { return 512; }

  // Skips the clock by `d` and lets the server act on it.
  void skip(std::chrono::nanoseconds d) {
    clock_.skip(d);
    server_->enforceDeadlines();
  }

  // Waits (really, up to 5 s) until the server holds `n` connections.
  bool waitForOpenConnections(size_t n) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (server_->openConnections() != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  SkippingClock clock_;
  std::atomic<int> calls_{0};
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
// the page's calls waiting, and the server closes them after the header
// deadline.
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
  ASSERT_TRUE(waitForOpenConnections(200));
  skip(kHeaderDeadline - 1s);
  EXPECT_EQ(server_->openConnections(), 200u);
  skip(2s);
  for (auto& c : idle) EXPECT_TRUE(c->closedByServer(5s));
}

// Every request that is refused before routing is refused from its headers
// alone: the answer comes although not one byte of the body has been sent,
// no "100 Continue" invites the body, nothing reaches the bridge, and the
// connection is closed, so the body can never be read as a request.
TEST_F(HeadlessHardeningTest, RefusesFromTheHeadersAloneAndCloses) {
  const std::string token = std::string("X-Tingchao-Token: ") + kToken + "\r\n";
  auto post = [&](const std::string& headers) {
    return "POST /api/call/Echo HTTP/1.1\r\nHost: " + host_ + "\r\n" + headers + "\r\n";
  };
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"gzip body of 1 MB without token",
       post("Content-Encoding: gzip\r\nContent-Length: 1000000\r\n"), 401},
      {"brotli body without token", post("Content-Encoding: br\r\nContent-Length: 900000\r\n"),
       401},
      {"chunked body without token", post("Transfer-Encoding: chunked\r\n"), 401},
      {"3 GB chunked body without token",
       post("Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n"), 401},
      {"no token, asking to continue", post("Content-Length: 1000\r\nExpect: 100-continue\r\n"),
       401},
      {"foreign Host",
       "POST /api/call/Echo HTTP/1.1\r\nHost: evil.example\r\n" + token +
           "Content-Length: 1000\r\n\r\n",
       403},
      {"foreign Origin", post(token + "Origin: http://evil.example\r\nContent-Length: 1000\r\n"),
       403},
      {"unknown method",
       "POST /api/call/Nope HTTP/1.1\r\nHost: " + host_ + "\r\n" + token +
           "Content-Length: 1000\r\n\r\n",
       404},
      {"gzip body with token", post(token + "Content-Encoding: gzip\r\nContent-Length: 1000\r\n"),
       415},
      {"deflate body with token",
       post(token + "Content-Encoding: deflate\r\nContent-Length: 1000\r\n"), 415},
      {"encodings one after the other",
       post(token + "Content-Encoding: identity, gzip\r\nContent-Length: 1000\r\n"), 415},
      {"chunked body with token", post(token + "Transfer-Encoding: chunked\r\n"), 411},
      {"chunked body with a length too",
       post(token + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"), 411},
      {"no length with token", post(token), 411},
      {"over 1 MiB with token", post(token + "Content-Length: 1048577\r\n"), 413},
      {"over 1 MiB asking to continue",
       post(token + "Content-Length: 3000000000\r\nExpect: 100-continue\r\n"), 413},
      {"two lengths", post(token + "Content-Length: 3\r\nContent-Length: 3\r\n"), 400},
  };
  for (const auto& c : cases) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.send(c.request)) << c.name;
    std::string answer = conn.receive();
    EXPECT_EQ(statusOf(answer), c.status) << c.name << ": " << answer.substr(0, 200);
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << c.name;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos)
        << c.name << ": " << answer;
    size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.name;
    auto error = parseJson(answer.substr(body + 4));
    ASSERT_TRUE(error.ok()) << c.name << ": " << answer;
    EXPECT_TRUE((*error)["error"].is_string()) << c.name;
    EXPECT_TRUE(conn.closedByServer(5s)) << c.name;
  }
  EXPECT_EQ(calls_, 0);
  // The identity encoding is no encoding at all.
  std::string plain =
      exchange(post(token + "Content-Encoding: identity\r\nContent-Length: 3\r\n") + "[5]");
  EXPECT_EQ(statusOf(plain), 200) << plain;
  EXPECT_EQ(calls_, 1);
}

// A refused request's body holds a whole second request on the same
// connection: it is never answered, and the bridge never runs.
TEST_F(HeadlessHardeningTest, ARequestSmuggledInARefusedBodyIsNeverAnswered) {
  const std::string token = std::string("X-Tingchao-Token: ") + kToken + "\r\n";
  const std::string smuggled =
      "POST /api/call/Echo HTTP/1.1\r\nHost: " + host_ + "\r\n" + token +
      "Content-Length: 3\r\n\r\n[9]GET /assets/app.js HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  auto refused = [&](const std::string& headers, const std::string& body) {
    return "POST /api/call/Echo HTTP/1.1\r\nHost: " + host_ + "\r\n" + headers + "\r\n" + body;
  };
  const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"no token", refused(length, smuggled), 401},
      {"wrong token", refused("X-Tingchao-Token: 0000\r\n" + length, smuggled), 401},
      {"foreign Origin", refused(token + "Origin: http://evil.example\r\n" + length, smuggled),
       403},
      {"gzip", refused(token + "Content-Encoding: gzip\r\n" + length, smuggled), 415},
      {"chunked",
       refused(token + "Transfer-Encoding: chunked\r\n",
               hexSize(smuggled.size()) + "\r\n" + smuggled + "\r\n0\r\n\r\n"),
       411},
      {"over 1 MiB", refused(token + "Content-Length: 2000000\r\n", smuggled), 413},
  };
  for (const auto& c : cases) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.send(c.request)) << c.name;
    std::string answers = conn.receiveUntilClosed(5s);
    EXPECT_EQ(statusOf(answers), c.status) << c.name << ": " << answers;
    EXPECT_EQ(answers.find("HTTP/1.1", 1), std::string::npos) << c.name << ": " << answers;
    EXPECT_EQ(answers.find("run();"), std::string::npos) << c.name;
    EXPECT_EQ(answers.find("\"result\""), std::string::npos) << c.name;
    EXPECT_TRUE(conn.closedByServer(0ms)) << c.name;
  }
  EXPECT_EQ(calls_, 0);
}

// The request line and headers have their deadline from the connection's
// opening; a client that trickles them is cut off at it, holding nobody up
// meanwhile. The body has its own deadline from the headers' end.
TEST_F(HeadlessHardeningTest, SlowClientsAreCutOffAtTheirDeadlines) {
  RawConnection slowHeaders(port_);
  RawConnection slowBody(port_);
  ASSERT_TRUE(slowHeaders.send("POST /api/call/Echo HTTP/1.1\r\nHost: " + host_ + "\r\nX-Ti"));
  ASSERT_TRUE(slowBody.send("POST /api/call/Echo HTTP/1.1\r\nHost: " + host_ +
                            "\r\nX-Tingchao-Token: " + kToken +
                            "\r\nContent-Length: 9\r\n\r\n[1,"));
  ASSERT_TRUE(waitForOpenConnections(2));

  for (int i = 0; i < 3; ++i) {
    auto res = pageCall(3s);
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->body, R"({"result":7})");
  }
  ASSERT_TRUE(waitForOpenConnections(2));  // the page's connections are done

  skip(kHeaderDeadline - 1s);
  ASSERT_TRUE(slowHeaders.send("n"));
  ASSERT_TRUE(slowBody.send("2"));
  EXPECT_EQ(server_->openConnections(), 2u);
  skip(2s);
  EXPECT_TRUE(slowHeaders.closedByServer(5s));
  EXPECT_TRUE(waitForOpenConnections(1));
  // The body's deadline counts from the end of its headers.
  skip(kBodyDeadline - kHeaderDeadline - 2s);
  EXPECT_EQ(server_->openConnections(), 1u);
  skip(2s);
  EXPECT_TRUE(slowBody.closedByServer(5s));
  EXPECT_EQ(calls_, 3);
}

// A header block over the server's caps is refused and closed.
TEST_F(HeadlessHardeningTest, RefusesOversizedHeaders) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += "X-Filler-" + std::to_string(i) + ": 1\r\n";
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"one huge header", "GET / HTTP/1.1\r\nHost: " + host_ +
                              "\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n"},
      {"a hundred headers", "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n" + many + "\r\n"},
      {"huge request line",
       "GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    RawConnection conn(port_);
    conn.send(c.request);  // the server may close before it has all
    std::string answer = conn.receive();
    int status = statusOf(answer);
    EXPECT_TRUE(status == 0 || status == 413 || status == 414 || status == 431)
        << c.name << ": " << answer.substr(0, 200);
    EXPECT_EQ(answer.find("page</body>"), std::string::npos) << c.name;
    EXPECT_TRUE(conn.closedByServer(5s)) << c.name;
  }
}

// Over the cap, new connections wait in the listening queue instead of being
// served beside the others; they are served once the old ones are gone.
class HeadlessConnectionCapTest : public HeadlessHardeningTest {
 protected:
  int maxConnections() const override { return 4; }
};

TEST_F(HeadlessConnectionCapTest, ConnectionsOverTheCapWaitTheirTurn) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected());
  }
  ASSERT_TRUE(waitForOpenConnections(4));
  RawConnection late(port_);
  ASSERT_TRUE(
      late.send("GET /assets/app.js HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n"));
  std::string early = late.receive(200ms);
  EXPECT_EQ(server_->openConnections(), 4u);
  skip(kHeaderDeadline + 1s);  // the idle ones are cut off
  std::string answer = early + late.receive(5s);
  EXPECT_EQ(statusOf(answer), 200) << answer;
  EXPECT_NE(answer.find("run();"), std::string::npos) << answer;
}

// Stopping does not wait for idle connections to time out.
TEST(HeadlessHardening, StopsPromptlyWithIdleConnectionsOpen) {
  Bridge bridge;
  HeadlessOptions options;
  options.token = kToken;
  options.findAsset = pageAsset;
  options.headerDeadline = 60s;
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
