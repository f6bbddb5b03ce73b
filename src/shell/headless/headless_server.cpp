#include "shell/headless/headless_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "shell/bridge.h"
#include "shell/headless/headless_routes.h"

namespace tingchao {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The connection threads: one thread per connection being served, up to a
// limit, started when no thread is free and kept for later connections.
// shutdown() lets every connection already accepted finish, then joins.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  ConnectionThreads(size_t ready, size_t max) : max_(std::max<size_t>(max, 1)) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < std::min(ready, max_); ++i) startLocked();
  }
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    if (queue_.size() > idle_ && threads_.size() < max_) startLocked();
    cv_.notify_one();
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void startLocked() {
    threads_.emplace_back([this] { work(); });
  }  // REQUIRES: mu_ held

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping, nothing left
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // GUARDED_BY(mu_)
  std::vector<std::thread> threads_;         // GUARDED_BY(mu_)
  size_t idle_ = 0;                          // GUARDED_BY(mu_)
  bool stopping_ = false;                    // GUARDED_BY(mu_)
};

// One accepted connection as httplib reads and writes it. Every wait is
// bounded by the I/O time-out; reads are also bounded by the deadline of the
// request being read, so a client cannot hold its thread by trickling bytes.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int sock, std::chrono::milliseconds ioTimeout)
      : sock_(sock), ioTimeout_(ioTimeout) {}

  // Waits up to `idle` for the next request to begin, or until `wakeFd`
  // becomes readable (the server is stopping). False on time-out, stop or
  // error.
  bool waitForRequest(std::chrono::milliseconds idle, int wakeFd) {
    if (begin_ < end_) return true;
    SteadyTime until = std::chrono::steady_clock::now() + idle;
    for (;;) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p[2] = {{sock_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      int n = ::poll(p, 2, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || p[1].revents != 0) return false;
      return true;
    }
  }

  void startRequest(std::chrono::milliseconds deadline) {
    readDeadline_ = std::chrono::steady_clock::now() + deadline;
    deadlinePassed_ = false;
  }
  bool deadlinePassed() const { return deadlinePassed_; }

  bool is_readable() const override { return begin_ < end_ || waitRead() > 0; }
  bool is_writable() const override { return pollFor(POLLOUT, ioTimeout_) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (waitRead() <= 0) return -1;
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_, sizeof buffer_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, end_ - begin_);
    std::copy_n(buffer_ + begin_, n, ptr);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (pollFor(POLLOUT, ioTimeout_) <= 0) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // Waits for input up to the I/O time-out and the request's deadline.
  int waitRead() const {
    auto now = std::chrono::steady_clock::now();
    auto limit = std::min<std::chrono::steady_clock::duration>(ioTimeout_, readDeadline_ - now);
    if (limit <= std::chrono::steady_clock::duration::zero()) {
      deadlinePassed_ = true;
      return 0;
    }
    int ready = pollFor(POLLIN, limit);
    if (ready == 0 && std::chrono::steady_clock::now() >= readDeadline_) deadlinePassed_ = true;
    return ready;
  }

  // 1: ready, 0: time-out, -1: error.
  int pollFor(short events, std::chrono::steady_clock::duration d) const {
    SteadyTime until = std::chrono::steady_clock::now() + d;
    for (;;) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{sock_, events, 0};
      int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      return n > 0 ? 1 : 0;
    }
  }

  template <typename Fn>
  void address(Fn fn, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    if (fn(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) {
      return;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) ip = text;
    port = ntohs(addr.sin_port);
  }

  const int sock_;
  const std::chrono::milliseconds ioTimeout_;
  SteadyTime readDeadline_ = SteadyTime::max();
  mutable bool deadlinePassed_ = false;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
};

// httplib's server with its connection handling replaced: the same keep-alive
// loop and request processing, over ConnectionStream.
class LoopbackServer final : public httplib::Server {
 public:
  LoopbackServer() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~LoopbackServer() override {
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Ends the waits of idle connections; call before stop().
  void wakeIdle() {
    char byte = 0;
    if (wake_[1] >= 0 && ::write(wake_[1], &byte, 1) < 0) {
      // Already woken: the pipe still holds a byte.
    }
  }

  std::chrono::milliseconds requestDeadline{10'000};
  std::chrono::milliseconds idleTimeout{2'000};

 private:
  static constexpr int kRequestsPerConnection = 100;
  static constexpr std::chrono::milliseconds kIoTimeout{5'000};
  int wake_[2] = {-1, -1};  // read end polled by idle connections

  bool process_and_close_socket(socket_t sock) override {
    ConnectionStream stream(sock, kIoTimeout);
    bool ok = false;
    for (int left = kRequestsPerConnection; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
      if (!stream.waitForRequest(idleTimeout, wake_[0])) break;
      stream.startRequest(requestDeadline);
      bool closed = false;
      ok = process_request(stream, left == 1, closed, HeadlessRoutes::prepare);
      if (!ok && stream.deadlinePassed()) {
        static const std::string kTooSlow = [] {
          std::string body = dumpJson(Json{{"error", "请求超时"}});
          return "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                 "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body;
        }();
        stream.write(kTooSlow.data(), kTooSlow.size());
      }
      if (!ok || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

}  // namespace

Result<ListenAddress> parseListenAddress(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return Error(errListenAddress, format("监听地址应为 127.0.0.1:端口，收到 %s", text));
  }
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host != "127.0.0.1" && host != "localhost") {
    return Error(errListenAddress, format("只能在本机回环地址上监听（127.0.0.1），收到 %s", text));
  }
  if (port.empty() || port.size() > 5) {
    return Error(errListenAddress, format("端口无效：%s", text));
  }
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return Error(errListenAddress, format("端口无效：%s", text));
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return Error(errListenAddress, format("端口无效：%s", text));
  ListenAddress address;
  address.port = value;
  return address;
}

Result<std::string> newToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Error("无法生成访问令牌：随机数来源不可用");
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

struct HeadlessServer::Impl {
  const Bridge& bridge;
  HeadlessOptions options;
  HeadlessRoutes routes;  // outlives the server, which calls it
  LoopbackServer server;
  int port = 0;
  socket_t listenSocket = -1;  // set while binding

  std::mutex mu;
  bool bound = false;    // GUARDED_BY(mu)
  bool stopped = false;  // GUARDED_BY(mu)
  std::atomic<bool> serving{false};

  Impl(const Bridge& b, HeadlessOptions o)
      : bridge(b), options(std::move(o)), routes(bridge, options.token, options.findAsset) {
    size_t workers = static_cast<size_t>(std::max(options.workers, 1));
    size_t maxConnections = static_cast<size_t>(std::max(options.maxConnections, options.workers));
    server.new_task_queue = [workers, maxConnections] {
      return new ConnectionThreads(workers, maxConnections);
    };
    server.requestDeadline = options.requestDeadline;
    server.idleTimeout = options.idleTimeout;
    // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which
    // would let a second process share (and answer on) our port.
    server.set_socket_options([this](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listenSocket = sock;
    });
    // Answers are small: send them at once instead of waiting on the
    // client's delayed acknowledgement (40 ms per call otherwise).
    server.set_tcp_nodelay(true);
    routes.install(server);
  }
};

HeadlessServer::HeadlessServer(const Bridge& bridge, HeadlessOptions options)
    : impl_(std::make_unique<Impl>(bridge, std::move(options))) {}

HeadlessServer::~HeadlessServer() { stop(); }

Status HeadlessServer::bind() {
  std::lock_guard lock(impl_->mu);
  if (impl_->bound) return {};
  if (impl_->options.token.empty()) return Error("访问令牌为空");
  const ListenAddress& listen = impl_->options.listen;
  if (listen.host != "127.0.0.1" && listen.host != "localhost") {
    return Error(errListenAddress, "只能在本机回环地址上监听（127.0.0.1）");
  }
  if (listen.port == 0) {
    int port = impl_->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return Error("无法在 127.0.0.1 上监听");
    impl_->port = port;
  } else {
    if (!impl_->server.bind_to_port("127.0.0.1", listen.port)) {
      return Error(format("无法在 127.0.0.1:%d 上监听（端口已被占用？）", listen.port));
    }
    impl_->port = listen.port;
  }
  // httplib listens with a backlog of 5: a burst of connections (a browser
  // opening several at once) would see some dropped and retried seconds
  // later. Listening again on the bound socket raises the backlog.
  if (impl_->listenSocket >= 0) ::listen(impl_->listenSocket, SOMAXCONN);
  impl_->routes.setPort(impl_->port);
  impl_->bound = true;
  return {};
}

int HeadlessServer::port() const { return impl_->port; }

std::string HeadlessServer::url() const {
  return format("http://127.0.0.1:%d/?token=%s", impl_->port, queryEscape(impl_->options.token));
}

Status HeadlessServer::serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->bound) return Error("服务器尚未绑定端口");
    if (impl_->stopped) return {};
    impl_->serving = true;
  }
  bool ok = impl_->server.listen_after_bind();
  impl_->serving = false;
  std::lock_guard lock(impl_->mu);
  if (!ok && !impl_->stopped) return Error("服务器意外停止");
  return {};
}

void HeadlessServer::stop() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopped = true;
  }
  // serve() may have passed its check without the listening loop having
  // started yet; httplib ignores a stop() until then, so wait for it.
  while (impl_->serving && !impl_->server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->server.wakeIdle();
  impl_->server.stop();
}

}  // namespace tingchao
