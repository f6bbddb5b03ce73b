/*
 * Runs the headless HTTP server around the routes: it parses the listen address, makes the access
 * token and controls the server's start and stop. The HTTP server passes each request's head to
 * the routes for screening, and hands its tasks to a separate worker pool. bind() must succeed
 * before serve(), which then blocks its caller until stop() has finished. One mutex guards the
 * flags that order these three.
 */
#include "shell/headless/headless_server.h"

#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>

#include "base/host_port.h"
#include "base/sync.h"
#include "base/text.h"
#include "base/url.h"
#include "base/worker_pool.h"
#include "net/http_server.h"
#include "shell/headless/headless_routes.h"

namespace tingchao {

Result<ListenAddress> parseListenAddress(std::string_view text) {
  std::optional<HostPort> split = splitHostPort(text);
  if (!split) {
    return Error(errListenAddress, format("监听地址应为 127.0.0.1:端口，收到 %s", text));
  }
  if (split->bracketed || (split->host != "127.0.0.1" && split->host != "localhost")) {
    return Error(errListenAddress, format("只能在本机回环地址上监听（127.0.0.1），收到 %s", text));
  }
  if (!split->port) return Error(errListenAddress, format("端口无效：%s", text));
  ListenAddress address;
  address.port = *split->port;
  return address;
}

Result<std::string> newToken() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 only on success; on any other result the buffer must not be used as a
  // token.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Error("无法生成访问令牌：随机数来源不可用");
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // Two digits per byte, high half first: 0xA7 gives 'a' (10) and then '7', so 16 bytes make 32
    // digits.
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

// Member order matters: the later members are initialized from options, and destruction runs in
// reverse, so the server goes before the pool and routes its hooks use.
struct HeadlessServer::Impl {
  HeadlessOptions options;
  HeadlessRoutes routes;  // outlives the server, which calls it
  // Declared before the server: its tasks finish before the pool stops.
  WorkerPool calls;
  HttpServer server;

  Mutex mu;
  std::condition_variable_any cv;
  bool bound GUARDED_BY(mu) = false;
  bool stopped GUARDED_BY(mu) = false;  // stop() has finished
  bool stopping GUARDED_BY(mu) = false;

  // The pool keeps at least one thread, and its upper bound is never below the workers asked for:
  // workers 100 with maxCalls 64 gives 100 and 100.
  Impl(const Bridge& bridge, HeadlessOptions o)
      : options(std::move(o)),
        routes(bridge, options.token, options.findAsset),
        calls(static_cast<size_t>(std::max(options.workers, 1)),
              static_cast<size_t>(std::max(options.maxCalls, options.workers))),
        server(serverOptions(options), hooks()) {}

  static HttpServerOptions serverOptions(const HeadlessOptions& o) {
    HttpServerOptions s;
    s.host = "127.0.0.1";
    s.port = o.listen.port;
    s.maxConnections = static_cast<size_t>(std::max(o.maxConnections, 1));
    s.maxBodyBytes = kMaxRequestBody;
    s.headerDeadline = o.headerDeadline;
    s.bodyDeadline = o.bodyDeadline;
    s.now = o.now;
    return s;
  }

  // The hooks capture this, so the Impl must stay at one address; the unique_ptr that owns it sees
  // to that.
  HttpHooks hooks() {
    HttpHooks h;
    h.screen = [this](const HttpHead& head) { return routes.screen(head); };
    h.handle = [this](const IncomingRequest& request) { return routes.handle(request); };
    h.refusal = &HeadlessRoutes::refusal;
    h.dispatch = [this](std::function<void()> task) { return calls.submit(std::move(task)); };
    return h;
  }
};

HeadlessServer::HeadlessServer(const Bridge& bridge, HeadlessOptions options)
    : impl_(std::make_unique<Impl>(bridge, std::move(options))) {}

HeadlessServer::~HeadlessServer() {
  stop();
  impl_->calls.stop();
}

Status HeadlessServer::bind() {
  MutexLock lock(impl_->mu);
  if (impl_->bound) return {};
  if (impl_->options.token.empty()) return Error("访问令牌为空");
  const ListenAddress& listen = impl_->options.listen;
  if (listen.host != "127.0.0.1" && listen.host != "localhost") {
    return Error(errListenAddress, "只能在本机回环地址上监听（127.0.0.1）");
  }
  // With port 0 the system picks the port, so the real number is known only after this succeeds.
  // The routes must have it before serve() starts answering, or their Host check would compare
  // with the wrong port.
  if (auto s = impl_->server.bind(); !s) {
    if (listen.port == 0) return Error("无法在 127.0.0.1 上监听");
    return Error(format("无法在 127.0.0.1:%d 上监听（端口已被占用？）", listen.port));
  }
  impl_->routes.setPort(impl_->server.port());
  impl_->bound = true;
  return {};
}

int HeadlessServer::port() const { return impl_->server.port(); }

std::string HeadlessServer::url() const {
  return format("http://127.0.0.1:%d/?token=%s", port(), queryEscape(impl_->options.token));
}

Status HeadlessServer::serve() {
  MutexLock lock(impl_->mu);
  if (!impl_->bound) return Error("服务器尚未绑定端口");
  // The lock is held from this check until the wait releases it, so a stop() on another thread
  // either is seen here or comes after the start and wakes the wait.
  if (impl_->stopping) return {};
  if (auto s = impl_->server.start(); !s) return Error("无法启动 HTTP 服务");
  // (The wait lets go of `mu` and takes it again; the analysis does not see it.)
  impl_->cv.wait(impl_->mu, [&]() NO_THREAD_SAFETY_ANALYSIS { return impl_->stopped; });
  return {};
}

void HeadlessServer::stop() {
  {
    // The lock is dropped before the server is stopped, so the wait for calls in flight does not
    // hold up other users of the mutex. A second caller returns here without waiting for the
    // first.
    MutexLock lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  // Waits for the calls in flight; serve() may not have started the server.
  impl_->server.stop();
  MutexLock lock(impl_->mu);
  impl_->stopped = true;
  impl_->cv.notify_all();
}

void HeadlessServer::enforceDeadlines() { impl_->server.enforceDeadlines(); }

size_t HeadlessServer::openConnections() const { return impl_->server.openConnections(); }

}  // namespace tingchao
