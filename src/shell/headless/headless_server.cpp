#include "shell/headless/headless_server.h"

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "shell/bridge.h"
#include "shell/worker_pool.h"

namespace tingchao {
namespace {

constexpr std::string_view kCallPrefix = "/api/call/";
constexpr const char* kTokenHeader = "X-Tingchao-Token";
constexpr const char* kJsonType = "application/json; charset=utf-8";
// Bound methods take a few short texts; a megabyte is far beyond any of them.
constexpr size_t kMaxBody = 1 << 20;

// Defines window.Desktop for the page: one async function per name, each a
// POST of its arguments with the token taken from the page's own address
// (kept for the tab's session so a reload without it still works). The
// proxy answers undefined for `then`, so awaiting it does not call the back
// end.
constexpr std::string_view kProxyScript = R"JS(<script>
(() => {
  const key = "tingchao.token";
  let token = new URLSearchParams(location.search).get("token");
  try {
    if (token) sessionStorage.setItem(key, token);
    else token = sessionStorage.getItem(key);
  } catch (_) {}
  const call = async (name, args) => {
    const response = await fetch("/api/call/" + encodeURIComponent(name), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tingchao-Token": token || "" },
      body: JSON.stringify(args),
      cache: "no-store",
    });
    let body = null;
    try { body = await response.json(); } catch (_) {}
    if (body && typeof body.error === "string") throw new Error(body.error);
    if (!response.ok || !body || !("result" in body)) throw new Error("HTTP " + response.status);
    return body.result;
  };
  const desktop = new Proxy(Object.create(null), {
    get: (_, name) =>
      typeof name !== "string" || name === "then" ? undefined : (...args) => call(name, args),
  });
  Object.defineProperty(window, "Desktop", { value: desktop });
})();
</script>)JS";

// index.html with the proxy script as the first thing in <head>, so it runs
// before any of the page's own scripts.
std::string withProxyScript(std::string_view html) {
  std::string lower = toLowerASCII(html);
  size_t at = 0;
  if (size_t head = lower.find("<head"); head != std::string::npos) {
    if (size_t close = lower.find('>', head); close != std::string::npos) at = close + 1;
  }
  std::string out;
  out.reserve(html.size() + kProxyScript.size());
  out.append(html.substr(0, at));
  out.append(kProxyScript);
  out.append(html.substr(at));
  return out;
}

// httplib's task queue on the shared growing pool. Each task serves one
// connection; at shutdown the queued ones still run, so every accepted
// socket is closed.
class WorkerQueue : public httplib::TaskQueue {
 public:
  WorkerQueue(size_t keep, size_t max) : pool_(keep, max) {}
  void enqueue(std::function<void()> fn) override { pool_.submit(std::move(fn)); }
  void shutdown() override { pool_.stop(/*runQueued=*/true); }

 private:
  WorkerPool pool_;
};

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(dumpJson(body), kJsonType);
}

void sendError(httplib::Response& res, int status, std::string_view message) {
  sendJson(res, status, Json{{"error", std::string(message)}});
}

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

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Walks the longer text whole so neither the mismatch position nor the
  // shorter length changes the time taken beyond the lengths themselves.
  size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= x ^ y;
  }
  return diff == 0;
}

struct HeadlessServer::Impl {
  const Bridge& bridge;
  HeadlessOptions options;
  httplib::Server server;
  std::string indexHtml;  // index.html with the proxy script
  int port = 0;

  std::mutex mu;
  bool bound = false;    // GUARDED_BY(mu)
  bool stopped = false;  // GUARDED_BY(mu)
  std::atomic<bool> serving{false};

  Impl(const Bridge& b, HeadlessOptions o) : bridge(b), options(std::move(o)) {
    if (const Asset* index = options.findAsset("/index.html")) {
      indexHtml = withProxyScript(index->data);
    }
    size_t workers = static_cast<size_t>(options.workers > 0 ? options.workers : 1);
    size_t maxWorkers = static_cast<size_t>(options.maxWorkers > 0 ? options.maxWorkers : 1);
    server.new_task_queue = [workers, maxWorkers] { return new WorkerQueue(workers, maxWorkers); };
    server.set_payload_max_length(kMaxBody);
    // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which
    // would let a second process share (and answer on) our port.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_keep_alive_timeout(2);
    // Answers are small: send them at once instead of waiting on the
    // client's delayed acknowledgement (40 ms per call otherwise).
    server.set_tcp_nodelay(true);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                    std::exception_ptr) { sendError(res, 500, "内部错误"); });
    server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); });
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      handleCall(req, res);
    });
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      handleAsset(req, res);
    });
  }

  bool allowedHost(std::string_view host) const {
    std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  // Runs before routing (and before the body is read): the checks that
  // every request must pass.
  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!allowedHost(req.get_header_value("Host"))) {
      sendError(res, 403, "拒绝访问：主机名不符");
      return R::Handled;
    }
    if (req.has_header("Origin")) {
      std::string origin = req.get_header_value("Origin");
      if (!startsWith(origin, "http://") || !allowedHost(std::string_view(origin).substr(7))) {
        sendError(res, 403, "拒绝访问：来源不符");
        return R::Handled;
      }
    }
    bool isCall = req.method == "POST" && startsWith(req.path, kCallPrefix);
    bool isAsset = req.method == "GET" || req.method == "HEAD";
    if (req.method == "POST" && !isCall) {
      sendError(res, 404, "未找到");
      return R::Handled;
    }
    if (!isCall && !isAsset) {
      sendError(res, 405, "不支持的请求方法");
      return R::Handled;
    }
    return R::Unhandled;
  }

  void handleCall(const httplib::Request& req, httplib::Response& res) {
    if (!startsWith(req.path, kCallPrefix)) return sendError(res, 404, "未找到");
    if (!constantTimeEqual(req.get_header_value(kTokenHeader), options.token)) {
      return sendError(res, 401, "访问令牌缺失或错误");
    }
    std::string method = req.path.substr(kCallPrefix.size());
    if (!bridge.has(method)) return sendError(res, 404, "未知方法：" + method);
    auto args = parseJson(req.body);
    if (!args || !args->is_array()) return sendError(res, 400, "请求体必须是 JSON 数组");
    Result<Json> result = bridge.call(method, *args);
    if (!result) return sendJson(res, 200, Json{{"error", result.error().message()}});
    sendJson(res, 200, Json{{"result", std::move(result.value())}});
  }

  void handleAsset(const httplib::Request& req, httplib::Response& res) {
    std::string_view path = req.path;
    if (path == "/" || path == "/index.html") {
      if (indexHtml.empty()) return sendError(res, 404, "未找到");
      res.status = 200;
      res.set_header("Cache-Control", "no-store");
      // The page's address carries the token: keep it out of Referer headers.
      res.set_header("Referrer-Policy", "no-referrer");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_content(indexHtml, "text/html; charset=utf-8");
      return;
    }
    const Asset* asset = options.findAsset(path);
    if (asset == nullptr) return sendError(res, 404, "未找到");
    res.status = 200;
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::string(asset->data), std::string(asset->contentType));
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
  impl_->server.stop();
}

}  // namespace tingchao
