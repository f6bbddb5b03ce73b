// The transport against raw sockets on 127.0.0.x: what a hostile client can
// hold (connections, header lines, bodies, time) and what it cannot stop
// (other clients, the health answer, the way out). Deadlines are shortened
// so that each case takes a fraction of a second.
#include "stats/http_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tingchao::stats {
namespace {

using namespace std::chrono_literals;

// A connected socket from `source` (any 127.0.0.0/8 address) with a receive
// time-out, so that a server that never answers fails the test instead of
// hanging it.
class RawClient {
 public:
  RawClient(int port, const char* source = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    timeval wait{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until the peer closes, an answer's head is in, or the time-out.
  // Returns what came; `closed` tells whether the peer closed.
  std::string readHead(bool* closed = nullptr) {
    std::string got;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = n == 0 || errno == ECONNRESET;
        return got;
      }
      got.append(buf, static_cast<size_t>(n));
      if (got.find("\r\n\r\n") != std::string::npos) {
        if (closed) *closed = false;
        return got;
      }
    }
  }
  // True once the peer has closed (or reset) the connection.
  bool closedByPeer() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

int statusOf(const std::string& head) {
  if (head.rfind("HTTP/1.1 ", 0) != 0 || head.size() < 12) return -1;
  return std::stoi(head.substr(9, 3));
}

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n"; }

// A transport serving "/ok" and "/wait" (the latter held on its worker
// until released) and answering "/early" before the body.
class TransportTest : public ::testing::Test {
 protected:
  void start(HttpLimits limits) {
    HttpTransport::Callbacks cb;
    cb.early = [](const HttpRequest& req) -> std::optional<HttpResponse> {
      if (req.path == "/early") return HttpResponse{200, "text/plain", "early\n", {}, false};
      return std::nullopt;
    };
    cb.handle = [this](const HttpRequest& req) {
      if (req.path == "/wait") {
        std::unique_lock lock(mu_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
      }
      return HttpResponse{200, "text/plain", "body " + std::to_string(req.body.size()), {}, false};
    };
    cb.refused = [this](std::string_view reason) {
      std::lock_guard lock(mu_);
      refusals_.emplace_back(reason);
    };
    transport_ = std::make_unique<HttpTransport>(limits, std::move(cb));
    ASSERT_TRUE(transport_->bind("127.0.0.1", 0));
    serving_ = std::thread([this] { (void)transport_->run(); });
  }
  void TearDown() override {
    release();
    if (transport_) transport_->stop();
    if (serving_.joinable()) serving_.join();
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void waitForWaiting(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  bool refused(const std::string& reason) {
    std::lock_guard lock(mu_);
    return std::find(refusals_.begin(), refusals_.end(), reason) != refusals_.end();
  }
  int port() const { return transport_->port(); }
  int statusOfGet(const std::string& path, const char* source = "127.0.0.1") {
    RawClient c(port(), source);
    if (!c.send(get(path))) return -1;
    return statusOf(c.readHead());
  }

  std::unique_ptr<HttpTransport> transport_;
  std::thread serving_;
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
  std::vector<std::string> refusals_;
};

TEST_F(TransportTest, SlowHeadersAndBodiesAreCutAtTheirDeadlines) {
  HttpLimits limits;
  limits.headerDeadline = 300ms;
  limits.bodyDeadline = 300ms;
  start(limits);
  struct Case {
    const char* name;
    std::string sent;  // then nothing more
    const char* reason;
  };
  const Case cases[] = {
      {"idle connection", "", "header_deadline"},
      {"headers never finished", "GET /ok HTTP/1.1\r\nHost: t\r\nX-A: 1\r\n", "header_deadline"},
      {"body never finished", "POST /ok HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{",
       "body_deadline"},
  };
  for (const Case& c : cases) {
    RawClient slow(port());
    ASSERT_TRUE(slow.connected()) << c.name;
    if (!c.sent.empty()) {
      ASSERT_TRUE(slow.send(c.sent)) << c.name;
    }
    // Others are served meanwhile.
    EXPECT_EQ(statusOfGet("/ok"), 200) << c.name;
    EXPECT_TRUE(slow.closedByPeer()) << c.name;
    EXPECT_TRUE(refused(c.reason)) << c.name;
  }
  // A slow-loris client that keeps sending a byte now and then is cut at the
  // same deadline: the time counts from the start, not from the last byte.
  RawClient loris(port());
  ASSERT_TRUE(loris.send("GET /ok HTTP/1.1\r\n"));
  bool cut = false;
  for (int i = 0; i < 40 && !cut; ++i) {
    std::this_thread::sleep_for(50ms);
    cut = !loris.send("X");
  }
  EXPECT_TRUE(cut || loris.closedByPeer());
}

TEST_F(TransportTest, BodiesPastTheCapAreRefusedBeforeTheyAreRead) {
  HttpLimits limits;
  limits.maxBody = 100;
  start(limits);
  {
    // Declared: refused on the headers alone, without waiting for a byte.
    RawClient c(port());
    ASSERT_TRUE(c.send("POST /ok HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000000\r\n\r\n"));
    bool closed = false;
    EXPECT_EQ(statusOf(c.readHead(&closed)), 413);
    EXPECT_TRUE(c.closedByPeer());
  }
  {
    // Counted: a chunked body is refused once its size passes the cap.
    RawClient c(port());
    ASSERT_TRUE(c.send("POST /ok HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"));
    std::string chunk = "40\r\n" + std::string(64, 'x') + "\r\n";
    ASSERT_TRUE(c.send(chunk));
    ASSERT_TRUE(c.send(chunk));
    bool closed = false;
    std::string head = c.readHead(&closed);
    EXPECT_TRUE(statusOf(head) == 413 || closed) << head;
  }
  {
    // At the cap it is served.
    RawClient c(port());
    ASSERT_TRUE(c.send("POST /ok HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n" +
                       std::string(100, 'x')));
    EXPECT_EQ(statusOf(c.readHead()), 200);
  }
  EXPECT_TRUE(refused("body_size"));
}

TEST_F(TransportTest, HeaderLinesAreCappedInNumberAndBytes) {
  HttpLimits limits;
  limits.maxHeaderCount = 20;
  limits.maxHeaderBytes = 8192;
  start(limits);
  struct Case {
    const char* name;
    std::string headers;
    bool refusedCase;
  };
  std::string many, long1;
  for (int i = 0; i < 30; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  long1 = "X-Long: " + std::string(20000, 'a') + "\r\n";
  const Case cases[] = {
      {"a few lines", "X-A: 1\r\nX-B: 2\r\n", false},
      {"too many lines", many, true},
      {"one line past the bytes", long1, true},
  };
  for (const Case& c : cases) {
    RawClient client(port());
    client.send("GET /ok HTTP/1.1\r\nHost: t\r\n" + c.headers + "\r\n");
    bool closed = false;
    std::string head = client.readHead(&closed);
    if (c.refusedCase) {  // 431 or, once the buffer is full, a closed connection
      EXPECT_TRUE(statusOf(head) == 431 || statusOf(head) == 413 || closed) << c.name << head;
    } else {
      EXPECT_EQ(statusOf(head), 200) << c.name;
    }
  }
}

TEST_F(TransportTest, ConnectionsAreCappedPerAddressAndInAll) {
  HttpLimits limits;
  limits.maxPerAddress = 3;
  limits.maxConnections = 5;
  start(limits);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(port(), "127.0.0.2"));
    // Each is served, so each is counted before the next one comes.
    held.back()->send(get("/ok"));
    ASSERT_EQ(statusOf(held.back()->readHead()), 200);
  }
  {
    RawClient fourth(port(), "127.0.0.2");
    fourth.send(get("/ok"));
    bool closed = false;
    EXPECT_EQ(statusOf(fourth.readHead(&closed)), -1);
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(refused("connections_per_address"));
  // Another address still gets in, up to the cap in all.
  held.push_back(std::make_unique<RawClient>(port(), "127.0.0.3"));
  held.back()->send(get("/ok"));
  ASSERT_EQ(statusOf(held.back()->readHead()), 200);
  held.push_back(std::make_unique<RawClient>(port(), "127.0.0.4"));
  held.back()->send(get("/ok"));
  ASSERT_EQ(statusOf(held.back()->readHead()), 200);
  EXPECT_EQ(statusOfGet("/ok", "127.0.0.5"), -1);
  EXPECT_TRUE(refused("connections"));
  // Closing one makes room again.
  held.pop_back();
  int status = -1;
  for (int i = 0; i < 50 && status != 200; ++i) {
    status = statusOfGet("/ok", "127.0.0.5");
    if (status != 200) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, 200);
}

TEST_F(TransportTest, BusyWorkersStopNeitherEarlyAnswersNorOtherClients) {
  HttpLimits limits;
  limits.workers = 2;
  limits.maxQueued = 1;
  start(limits);
  // One at a time, so that neither finds the other still in the queue.
  RawClient a(port()), b(port());
  a.send(get("/wait"));
  waitForWaiting(1);
  b.send(get("/wait"));
  waitForWaiting(2);
  // Both workers are held: answers that need none still come.
  EXPECT_EQ(statusOfGet("/early"), 200);
  // One more waits in the queue; the next finds it full.
  RawClient queued(port());
  queued.send(get("/ok"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(statusOfGet("/ok"), 503);
  EXPECT_TRUE(refused("queue_full"));
  release();
  EXPECT_EQ(statusOf(a.readHead()), 200);
  EXPECT_EQ(statusOf(b.readHead()), 200);
  EXPECT_EQ(statusOf(queued.readHead()), 200);
}

TEST_F(TransportTest, StoppingEndsWhateverTheClientsDo) {
  HttpLimits limits;
  limits.headerDeadline = 60s;
  limits.bodyDeadline = 60s;
  start(limits);
  RawClient idle(port());
  RawClient slowHeaders(port());
  slowHeaders.send("GET /ok HTTP/1.1\r\n");
  RawClient slowBody(port());
  slowBody.send("POST /ok HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{");
  RawClient held(port());
  held.send(get("/wait"));
  waitForWaiting(1);
  transport_->stop();
  serving_.join();  // returns although the worker is still held
  // The held request was answered 503; every other connection was closed.
  EXPECT_EQ(statusOf(held.readHead()), 503);
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_TRUE(slowHeaders.closedByPeer());
  EXPECT_TRUE(slowBody.closedByPeer());
}

TEST(HttpRequest, HeadersByAnyCaseAndParametersByName) {
  HttpRequest r;
  r.headers = {{"content-type", "application/json"}, {"X-Forwarded-For", "1.2.3.4"}};
  r.query = {{"date", "2026-09-20"}, {"date", "2026-09-21"}};
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("x-forwarded-for"), "1.2.3.4");
  EXPECT_EQ(r.header("Host"), "");
  EXPECT_EQ(r.param("date"), "2026-09-20");
  EXPECT_EQ(r.param("area"), "");
}

}  // namespace
}  // namespace tingchao::stats
