#include "net/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <thread>
#include <unordered_set>

#include "base/sync.h"
#include "base/text.h"

namespace tingchao {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding in place, as libmicrohttpd's own, except that "%00" stays
// as it is: the path reaches the hooks as a C string, which a decoded NUL
// would cut short ("/index.html%00.js" must not become "/index.html").
size_t unescape(void*, MHD_Connection*, char* s) {
  char* out = s;
  for (char* in = s; *in != '\0';) {
    int hi = in[0] == '%' ? hexValue(in[1]) : -1;
    int lo = hi >= 0 ? hexValue(in[2]) : -1;
    if (lo >= 0 && (hi | lo) != 0) {
      *out++ = static_cast<char>(hi * 16 + lo);
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - s);
}

bool parseLength(std::string_view text, uint64_t& value) {
  text = trimmed(text);
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// How long stop() lets the answers of finished handlers go out.
constexpr std::chrono::seconds kAnswerGrace{2};

HttpAnswer plainAnswer(int status, std::string_view text) {
  HttpAnswer a;
  a.status = status;
  a.contentType = "text/plain; charset=utf-8";
  a.body = std::string(text);
  a.close = true;
  return a;
}

}  // namespace

const std::string* HttpHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

size_t HttpHead::headerCount(std::string_view name) const {
  return static_cast<size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return equalsIgnoreCase(h.first, name);
  }));
}

struct HttpServer::Impl {
  // One connection as the deadline thread sees it. Lives from libmicrohttpd's
  // start notification to its close notification, which comes before the
  // socket is closed: while it is listed, `fd` is this connection's socket.
  struct Tracked {
    int fd = -1;
    SteadyTime deadline = SteadyTime::max();  // max: none (a handler is running)
  };
  // One request, from its headers to its completion notification.
  struct Exchange {
    IncomingRequest request;
    uint64_t expected = 0;  // the declared body length
    bool dispatched = false;
    bool counted = false;  // in `answering`
    // The handler's answer, from its thread to the event loop's.
    Mutex answerMu;
    std::optional<HttpAnswer> answer GUARDED_BY(answerMu);
  };

  HttpServerOptions options;
  HttpHooks hooks;
  int listenFd = -1;
  int boundPort = 0;
  Mutex lifecycle;  // held through start() and stop(), never by a callback
  MHD_Daemon* daemon GUARDED_BY(lifecycle) = nullptr;

  mutable Mutex mu;
  std::condition_variable_any cv;  // deadlines moved, handlers finished, stopping
  std::unordered_set<Tracked*> tracked GUARDED_BY(mu);
  SteadyTime nextSweep GUARDED_BY(mu) = SteadyTime::max();
  size_t running GUARDED_BY(mu) = 0;    // handlers dispatched and not finished
  size_t answering GUARDED_BY(mu) = 0;  // dispatched requests not yet completed
  bool started GUARDED_BY(mu) = false;
  bool stopping GUARDED_BY(mu) = false;
  bool stopped GUARDED_BY(mu) = false;
  std::thread sweeper GUARDED_BY(lifecycle);

  Impl(HttpServerOptions o, HttpHooks h) : options(std::move(o)), hooks(std::move(h)) {
    if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  }

  SteadyTime now() const { return options.now(); }

  void setDeadline(Tracked* t, SteadyTime deadline) EXCLUDES(mu) {
    if (t == nullptr) return;
    MutexLock lock(mu);
    t->deadline = deadline;
    if (deadline < nextSweep) cv.notify_all();
  }

  static Tracked* trackedOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Tracked*>(info->socket_context) : nullptr;
  }

  // Shuts down the sockets of the connections past their deadline (the event
  // loop then sees them end and closes them); the earliest deadline left.
  SteadyTime sweepLocked(SteadyTime at) REQUIRES(mu) {
    SteadyTime earliest = SteadyTime::max();
    for (Tracked* t : tracked) {
      if (t->deadline <= at) {
        ::shutdown(t->fd, SHUT_RDWR);
        t->deadline = SteadyTime::max();
      } else {
        earliest = std::min(earliest, t->deadline);
      }
    }
    return earliest;
  }

  // The analysis does not follow a std::unique_lock of a Mutex.
  void sweepUntilStopped() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<Mutex> lock(mu);
    while (!stopped) {
      SteadyTime at = now();
      nextSweep = sweepLocked(at);
      if (nextSweep == SteadyTime::max()) {
        cv.wait(lock);
      } else {
        cv.wait_for(lock, nextSweep - at);
      }
    }
  }

  static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* t = new Tracked;
      if (const MHD_ConnectionInfo* info =
              MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        t->fd = info->connect_fd;
      }
      *socketContext = t;
      MutexLock lock(self->mu);
      self->tracked.insert(t);
      t->deadline = self->now() + self->options.headerDeadline;
      if (t->deadline < self->nextSweep) self->cv.notify_all();
    } else if (auto* t = static_cast<Tracked*>(*socketContext)) {
      {
        MutexLock lock(self->mu);
        self->tracked.erase(t);
      }
      delete t;
      *socketContext = nullptr;
    }
  }

  static void onCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    auto* exchange = static_cast<Exchange*>(*requestContext);
    if (exchange != nullptr && exchange->counted) {
      MutexLock lock(self->mu);
      --self->answering;
      self->cv.notify_all();
    }
    delete exchange;
    *requestContext = nullptr;
    // A kept-alive connection has the header deadline again for its next
    // request.
    self->setDeadline(trackedOf(connection), self->now() + self->options.headerDeadline);
  }

  static MHD_Result queue(MHD_Connection* connection, HttpAnswer answer) {
    MHD_Response* response;
    if (answer.staticBody.data() != nullptr) {
      response = MHD_create_response_from_buffer(answer.staticBody.size(),
                                                 const_cast<char*>(answer.staticBody.data()),
                                                 MHD_RESPMEM_PERSISTENT);
    } else {
      auto* body = new std::string(std::move(answer.body));
      response = MHD_create_response_from_buffer_with_free_callback_cls(
          body->size(), body->data(), [](void* p) { delete static_cast<std::string*>(p); }, body);
      if (response == nullptr) delete body;
    }
    if (response == nullptr) return MHD_NO;
    if (!answer.contentType.empty()) {
      MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
    }
    for (const auto& [name, value] : answer.headers) {
      MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    if (answer.close) MHD_add_response_header(response, "Connection", "close");
    MHD_Result result =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return result;
  }

  // A refusal of the server's own: the hook's answer, else plain text.
  HttpAnswer refusal(int status, std::string_view reason) const {
    HttpAnswer a = hooks.refusal ? hooks.refusal(status) : plainAnswer(status, reason);
    a.close = true;
    return a;
  }

  static MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize,
                                  const char* value, size_t valueSize) {
    auto* head = static_cast<HttpHead*>(cls);
    head->headers.emplace_back(std::string(key, keySize),
                               value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
  }

  // The checks after the screen that every request passes before its body.
  std::optional<HttpAnswer> bodyRules(const HttpHead& head, uint64_t& length) const {
    if (head.headerCount("Host") > 1 || head.headerCount("Content-Length") > 1) {
      return refusal(400, "duplicate Host or Content-Length header");
    }
    if (const std::string* encoding = head.header("Content-Encoding")) {
      if (!equalsIgnoreCase(trimmed(*encoding), "identity")) {
        return refusal(415, "request bodies are not decoded");
      }
    }
    if (head.header("Transfer-Encoding") != nullptr) {
      return refusal(411, "a request body needs a Content-Length");
    }
    length = 0;
    if (const std::string* declared = head.header("Content-Length")) {
      if (!parseLength(*declared, length)) return refusal(400, "bad Content-Length");
    } else if (head.method == "POST" || head.method == "PUT" || head.method == "PATCH") {
      return refusal(411, "a request body needs a Content-Length");
    }
    if (length > options.maxBodyBytes) return refusal(413, "request body too large");
    return std::nullopt;
  }

  MHD_Result firstCall(MHD_Connection* connection, const char* url, const char* method,
                       const char* version, void** requestContext) {
    auto* exchange = new Exchange;
    *requestContext = exchange;
    HttpHead& head = exchange->request.head;
    head.method = method ? method : "";
    head.path = url ? url : "";
    head.version = version ? version : "";
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectHeader, &head);
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
      if (info->client_addr != nullptr && info->client_addr->sa_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) head.clientAddress = text;
      }
    }
    setDeadline(trackedOf(connection), now() + options.bodyDeadline);

    if (head.headers.size() > options.maxHeaderCount) {
      return queue(connection, refusal(431, "too many header fields"));
    }
    // Only paths of this server (a NUL byte in the request line also ends
    // up here as an empty path).
    if (head.path.empty() || head.path[0] != '/') {
      return queue(connection, refusal(400, "request target must be a path"));
    }
    std::optional<HttpAnswer> refused;
    try {
      if (hooks.screen) refused = hooks.screen(head);
    } catch (...) {
      refused = refusal(500, "internal error");
    }
    if (!refused) refused = bodyRules(head, exchange->expected);
    if (refused) {
      // The body, if any, is never read: the connection cannot go on.
      refused->close = true;
      return queue(connection, std::move(*refused));
    }
    exchange->request.body.reserve(static_cast<size_t>(exchange->expected));
    return MHD_YES;
  }

  HttpAnswer run(const IncomingRequest& request) const {
    try {
      return hooks.handle ? hooks.handle(request) : refusal(404, "not found");
    } catch (...) {
      return refusal(500, "internal error");
    }
  }

  MHD_Result dispatch(MHD_Connection* connection, Exchange* exchange) EXCLUDES(mu) {
    exchange->dispatched = true;
    setDeadline(trackedOf(connection), SteadyTime::max());
    if (!hooks.dispatch) return queue(connection, run(exchange->request));
    {
      MutexLock lock(mu);
      if (stopping) return queue(connection, refusal(503, "stopping"));
      ++running;
      ++answering;
      exchange->counted = true;
    }
    MHD_suspend_connection(connection);
    // Completes the exchange once: with the handler's answer, or with 503
    // when the task is dropped unrun.
    struct Pending {
      Pending(Impl* s, MHD_Connection* c, Exchange* e) : self(s), connection(c), exchange(e) {}
      Pending(const Pending&) = delete;
      Pending& operator=(const Pending&) = delete;
      Impl* self;
      MHD_Connection* connection;
      Exchange* exchange;
      bool done = false;
      void finish(HttpAnswer answer) EXCLUDES(self->mu) {
        if (done) return;
        done = true;
        {
          MutexLock lock(exchange->answerMu);
          exchange->answer = std::move(answer);
        }
        MHD_resume_connection(connection);
        MutexLock lock(self->mu);
        --self->running;
        self->cv.notify_all();
      }
      ~Pending() {
        if (!done) finish(self->refusal(503, "stopping"));
      }
    };
    auto pending = std::make_shared<Pending>(this, connection, exchange);
    bool queued = hooks.dispatch(
        [pending] { pending->finish(pending->self->run(pending->exchange->request)); });
    if (!queued) pending->finish(refusal(503, "busy"));
    return MHD_YES;
  }

  static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* uploadData,
                              size_t* uploadSize, void** requestContext) {
    auto* self = static_cast<Impl*>(cls);
    auto* exchange = static_cast<Exchange*>(*requestContext);
    if (exchange == nullptr)
      return self->firstCall(connection, url, method, version, requestContext);
    if (*uploadSize != 0) {
      // Never more than the declared length, which is within the cap.
      std::string& body = exchange->request.body;
      uint64_t room = exchange->expected - std::min<uint64_t>(exchange->expected, body.size());
      body.append(uploadData, static_cast<size_t>(std::min<uint64_t>(*uploadSize, room)));
      *uploadSize = 0;
      return MHD_YES;
    }
    if (!exchange->dispatched) return self->dispatch(connection, exchange);
    std::optional<HttpAnswer> answer;
    {
      MutexLock lock(exchange->answerMu);
      answer.swap(exchange->answer);
    }
    if (!answer) return MHD_YES;  // resumed before the answer was stored: cannot happen
    return queue(connection, std::move(*answer));
  }
};

HttpServer::HttpServer(HttpServerOptions options, HttpHooks hooks)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(hooks))) {}

HttpServer::~HttpServer() { stop(); }

Status HttpServer::bind() {
  if (impl_->listenFd >= 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(impl_->options.port));
  if (::inet_pton(AF_INET, impl_->options.host.c_str(), &addr.sin_addr) != 1) {
    return Error(format("无效的监听地址：%s", impl_->options.host));
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error(format("无法创建套接字：%s", std::strerror(errno)));
  // SO_REUSEADDR only: SO_REUSEPORT would let another process share the port.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return Error(format("无法在 %s:%d 上监听：%s", impl_->options.host, impl_->options.port,
                        std::strerror(err)));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->boundPort = ntohs(addr.sin_port);
  impl_->listenFd = fd;
  return {};
}

int HttpServer::port() const { return impl_->boundPort; }

Status HttpServer::start() {
  Impl& s = *impl_;
  MutexLock life(s.lifecycle);
  {
    MutexLock lock(s.mu);
    if (s.stopping) return Error("服务器已停止");
    if (s.started) return {};
    if (s.listenFd < 0) return Error("服务器尚未绑定端口");
    s.started = true;
  }
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_SUSPEND_RESUME |
                   (s.options.epoll ? MHD_USE_EPOLL : MHD_USE_POLL);
  // The connection's pool holds the request line and headers (and then the
  // read buffer for the body and the answer's head).
  size_t memory = s.options.maxHeaderBytes + 8 * 1024;
  unsigned sendTimeout = static_cast<unsigned>(std::max<int64_t>(s.options.sendTimeout.count(), 1));
  MHD_OptionItem extra[] = {
      {s.options.threads > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END,
       static_cast<intptr_t>(s.options.threads), nullptr},
      {MHD_OPTION_END, 0, nullptr},
  };
  s.daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Impl::onRequest, &s, MHD_OPTION_LISTEN_SOCKET, s.listenFd,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(s.options.maxConnections),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(s.options.maxConnectionsPerAddress),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory, MHD_OPTION_CONNECTION_TIMEOUT, sendTimeout,
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, &s, MHD_OPTION_NOTIFY_COMPLETED,
      &Impl::onCompleted, &s, MHD_OPTION_UNESCAPE_CALLBACK, &unescape, &s,
      MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_ARRAY, extra, MHD_OPTION_END);
  if (s.daemon == nullptr) {
    MutexLock lock(s.mu);
    s.started = false;
    return Error("无法启动 HTTP 服务");
  }
  s.sweeper = std::thread([&s] { s.sweepUntilStopped(); });
  return {};
}

void HttpServer::stop() {
  Impl& s = *impl_;
  MutexLock life(s.lifecycle);
  {
    MutexLock lock(s.mu);
    if (s.stopping) return;
    s.stopping = true;
    // The handlers already dispatched finish and resume their connections
    // before the event loop goes away; their answers have a moment to go out.
    // (The waits release and take `mu` again; the analysis does not see it.)
    s.cv.wait(s.mu, [&]() NO_THREAD_SAFETY_ANALYSIS { return s.running == 0; });
    s.cv.wait_for(s.mu, kAnswerGrace, [&]() NO_THREAD_SAFETY_ANALYSIS { return s.answering == 0; });
  }
  if (s.daemon != nullptr) {
    MHD_stop_daemon(s.daemon);  // closes every connection and the listening socket
    s.daemon = nullptr;
  } else if (s.listenFd >= 0) {
    ::close(s.listenFd);
  }
  s.listenFd = -1;
  {
    MutexLock lock(s.mu);
    s.stopped = true;
    s.cv.notify_all();
  }
  if (s.sweeper.joinable()) s.sweeper.join();
}

void HttpServer::enforceDeadlines() {
  MutexLock lock(impl_->mu);
  impl_->nextSweep = impl_->sweepLocked(impl_->now());
  impl_->cv.notify_all();
}

size_t HttpServer::openConnections() const {
  MutexLock lock(impl_->mu);
  return impl_->tracked.size();
}

}  // namespace tingchao
