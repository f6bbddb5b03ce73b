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
#include <unordered_map>
#include <unordered_set>

#include "base/sync.h"
#include "base/text.h"

namespace tingchao {
namespace {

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

// Decimal digits only, at most 19 of them (so no overflow).
bool parseLength(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// "203.0.113.7" or "2001:db8::1"; an IPv4-mapped IPv6 address as IPv4.
std::string addressText(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr == nullptr) return {};
  if (addr->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  } else if (addr->sa_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      ::inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
    }
  }
  return text;
}

const sockaddr* clientOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info ? info->client_addr : nullptr;
}

HttpAnswer plainAnswer(int status, std::string_view text) {
  HttpAnswer a;
  a.status = status;
  a.contentType = "text/plain; charset=utf-8";
  a.body = std::string(text);
  return a;
}

// What a connection is waiting for, which names the deadline it misses.
enum class Phase { kHeaders, kBody, kWorking, kWriting };

}  // namespace

const std::string* HttpHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalFoldASCII(key, name)) return &value;
  }
  return nullptr;
}

size_t HttpHead::headerCount(std::string_view name) const {
  return static_cast<size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return equalFoldASCII(h.first, name);
  }));
}

struct HttpServer::Impl {
  // One connection as the deadline thread sees it. Lives from libmicrohttpd's
  // start notification to its close notification, which comes before the
  // socket is closed: while it is listed, `fd` is this connection's socket.
  struct Tracked {
    int fd = -1;
    std::string address;
    bool counted = false;  // in `perAddress`
    Phase phase = Phase::kHeaders;
    SteadyTime deadline = SteadyTime::max();  // max: none (a handler is running)
  };
  // A dispatched request, between the handler's thread and the event loop.
  // Settled once: by the handler's answer, or by stop() with a 503 when the
  // handler takes longer than `drainFor`; the connection is resumed then.
  struct Handoff {
    IncomingRequest request;  // read by the handler, not changed after dispatch
    MHD_Connection* connection = nullptr;
    SteadyTime dispatched;
    Mutex mu;
    bool settled GUARDED_BY(mu) = false;
    std::optional<HttpAnswer> answer GUARDED_BY(mu);
  };
  // One request, from its headers to its completion notification.
  struct Exchange {
    IncomingRequest request;
    uint64_t expected = 0;      // the declared body length
    bool counting = false;      // BodyRules::kCounted: the body is counted as it comes
    bool bodyExpected = false;  // a body may follow the headers
    bool answered = false;
    bool inAnswering = false;
    std::shared_ptr<Handoff> handoff;
    const HttpHead& head() const { return handoff ? handoff->request.head : request.head; }
  };

  HttpServerOptions options;
  HttpHooks hooks;
  int listenFd = -1;
  int boundPort = 0;
  bool ipv6 = false;
  Mutex lifecycle;  // held through start() and stop(), never by a callback
  MHD_Daemon* daemon GUARDED_BY(lifecycle) = nullptr;

  mutable Mutex mu;
  // Apart, so that a request's end wakes the deadline thread only when its
  // deadlines moved, and stop() only while it waits.
  std::condition_variable_any sweepCv;  // deadlines moved earlier, stopped
  std::condition_variable_any drainCv;  // handlers finished, answers out (while stopping)
  std::unordered_set<Tracked*> tracked GUARDED_BY(mu);
  std::unordered_map<std::string, size_t> perAddress GUARDED_BY(mu);
  std::vector<std::shared_ptr<Handoff>> suspended GUARDED_BY(mu);  // not yet settled
  SteadyTime nextSweep GUARDED_BY(mu) = SteadyTime::max();
  size_t running GUARDED_BY(mu) = 0;    // handlers dispatched and not finished
  size_t queued GUARDED_BY(mu) = 0;     // of those, not yet started
  size_t answering GUARDED_BY(mu) = 0;  // dispatched requests not yet completed
  bool started GUARDED_BY(mu) = false;
  bool stopping GUARDED_BY(mu) = false;
  bool stopped GUARDED_BY(mu) = false;
  std::thread sweeper GUARDED_BY(lifecycle);

  Impl(HttpServerOptions o, HttpHooks h) : options(std::move(o)), hooks(std::move(h)) {
    if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  }

  SteadyTime now() const { return options.now(); }

  void refuse(std::string_view reason) const {
    if (hooks.refused) hooks.refused(reason);
  }

  bool uncapped(const sockaddr* addr) const { return hooks.uncapped && hooks.uncapped(addr); }

  void setPhase(Tracked* t, Phase phase, SteadyTime deadline) EXCLUDES(mu) {
    if (t == nullptr) return;
    MutexLock lock(mu);
    t->phase = phase;
    t->deadline = deadline;
    if (deadline < nextSweep) sweepCv.notify_all();
  }

  static Tracked* trackedOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Tracked*>(info->socket_context) : nullptr;
  }

  // Shuts down the sockets of the connections past their deadline (the event
  // loop then sees them end and closes them), each after telling `refused`
  // which deadline it missed; the earliest deadline left. (The hook runs
  // under the lock, which keeps the socket this connection's until then.)
  SteadyTime sweepLocked(SteadyTime at) REQUIRES(mu) {
    SteadyTime earliest = SteadyTime::max();
    for (Tracked* t : tracked) {
      if (t->deadline <= at) {
        switch (t->phase) {
          case Phase::kHeaders:
            refuse("header_deadline");
            break;
          case Phase::kBody:
            refuse("body_deadline");
            break;
          case Phase::kWriting:
            refuse("write_deadline");
            break;
          case Phase::kWorking:
            break;
        }
        ::shutdown(t->fd, SHUT_RDWR);
        t->deadline = SteadyTime::max();
      } else {
        earliest = std::min(earliest, t->deadline);
      }
    }
    return earliest;
  }

  void sweepNow() EXCLUDES(mu) {
    MutexLock lock(mu);
    nextSweep = sweepLocked(now());
    sweepCv.notify_all();
  }

  // The analysis does not follow a std::unique_lock of a Mutex.
  void sweepUntilStopped() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<Mutex> lock(mu);
    while (!stopped) {
      SteadyTime at = now();
      nextSweep = sweepLocked(at);
      if (nextSweep == SteadyTime::max()) {
        sweepCv.wait(lock);
      } else {
        sweepCv.wait_for(lock, nextSweep - at);
      }
    }
  }

  // The caps, before a connection is taken.
  static MHD_Result onAccept(void* cls, const sockaddr* addr, socklen_t) {
    auto* self = static_cast<Impl*>(cls);
    const bool capped = self->options.maxConnectionsPerAddress > 0 && !self->uncapped(addr);
    const std::string address = capped ? addressText(addr) : std::string();
    std::string_view refusal;
    {
      MutexLock lock(self->mu);
      if (self->stopping) return MHD_NO;
      if (self->options.closeOverCap && self->tracked.size() >= self->options.maxConnections) {
        refusal = "connections";
      } else if (capped) {
        auto it = self->perAddress.find(address);
        if (it != self->perAddress.end() && it->second >= self->options.maxConnectionsPerAddress) {
          refusal = "connections_per_address";
        }
      }
    }
    if (refusal.empty()) return MHD_YES;
    self->refuse(refusal);
    return MHD_NO;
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
      const sockaddr* addr = clientOf(connection);
      t->address = addressText(addr);
      t->counted = self->options.maxConnectionsPerAddress > 0 && !self->uncapped(addr);
      *socketContext = t;
      MutexLock lock(self->mu);
      if (t->counted) ++self->perAddress[t->address];
      self->tracked.insert(t);
      t->deadline = self->now() + self->options.headerDeadline;
      if (t->deadline < self->nextSweep) self->sweepCv.notify_all();
    } else if (auto* t = static_cast<Tracked*>(*socketContext)) {
      {
        MutexLock lock(self->mu);
        self->tracked.erase(t);
        if (t->counted) {
          auto it = self->perAddress.find(t->address);
          if (it != self->perAddress.end() && --it->second == 0) self->perAddress.erase(it);
        }
      }
      delete t;
      *socketContext = nullptr;
    }
  }

  static void onCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    auto* exchange = static_cast<Exchange*>(*requestContext);
    if (exchange != nullptr && exchange->inAnswering) {
      MutexLock lock(self->mu);
      --self->answering;
      if (self->stopping) self->drainCv.notify_all();
    }
    delete exchange;
    *requestContext = nullptr;
    // A kept-alive connection has the header deadline again for its next
    // request.
    self->setPhase(trackedOf(connection), Phase::kHeaders,
                   self->now() + self->options.headerDeadline);
  }

  MHD_Result queue(MHD_Connection* connection, Exchange& exchange, HttpAnswer answer) {
    exchange.answered = true;
    const int status = answer.status;
    const size_t bytes = answer.bytes().size();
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
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    const SteadyTime at = now();
    if (options.writeDeadline.count() > 0) {
      setPhase(trackedOf(connection), Phase::kWriting, at + options.writeDeadline);
    }
    if (result == MHD_YES && hooks.answered) {
      const HttpHead& head = exchange.head();
      hooks.answered(head, status, bytes, at - head.started);
    }
    return result;
  }

  // A refusal of the server's own: the hook's answer, else plain text.
  HttpAnswer refusal(int status, std::string_view reason) const {
    HttpAnswer a = hooks.refusal ? hooks.refusal(status) : plainAnswer(status, reason);
    if (options.closeAfterRefusal) a.close = true;
    return a;
  }

  // A refusal that leaves the body unread: the connection cannot go on.
  HttpAnswer refusalBeforeBody(int status, std::string_view reason) const {
    HttpAnswer a = refusal(status, reason);
    a.close = true;
    return a;
  }

  static MHD_Result collect(void* cls, MHD_ValueKind, const char* key, size_t keySize,
                            const char* value, size_t valueSize) {
    auto* list = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    list->emplace_back(std::string(key, keySize),
                       value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
  }

  // BodyRules::kDeclaredOnly: the checks after the screen.
  std::optional<HttpAnswer> declaredRules(const HttpHead& head, Exchange& exchange) const {
    if (head.headerCount("Host") > 1 || head.headerCount("Content-Length") > 1) {
      return refusalBeforeBody(400, "duplicate Host or Content-Length header");
    }
    if (const std::string* encoding = head.header("Content-Encoding")) {
      if (!equalFoldASCII(trimmed(*encoding), "identity")) {
        return refusalBeforeBody(415, "request bodies are not decoded");
      }
    }
    if (head.header("Transfer-Encoding") != nullptr) {
      return refusalBeforeBody(411, "a request body needs a Content-Length");
    }
    uint64_t length = 0;
    if (const std::string* declared = head.header("Content-Length")) {
      if (!parseLength(trimmed(*declared), length)) {
        return refusalBeforeBody(400, "bad Content-Length");
      }
    } else if (head.method == "POST" || head.method == "PUT" || head.method == "PATCH") {
      return refusalBeforeBody(411, "a request body needs a Content-Length");
    }
    if (length > options.maxBodyBytes) {
      refuse("body_size");
      return refusalBeforeBody(413, "request body too large");
    }
    exchange.expected = length;
    exchange.bodyExpected = length > 0;
    return std::nullopt;
  }

  // BodyRules::kCounted: the declared length, before the screen.
  std::optional<HttpAnswer> countedRules(const HttpHead& head, Exchange& exchange) const {
    const std::string* declared = head.header("Content-Length");
    if (declared != nullptr && !declared->empty()) {
      uint64_t length = 0;
      if (!parseLength(*declared, length) || length > options.maxBodyBytes) {
        refuse("body_size");
        return refusalBeforeBody(413, "request body too large");
      }
      exchange.expected = length;
    }
    const std::string* coding = head.header("Transfer-Encoding");
    exchange.counting = true;
    exchange.bodyExpected = exchange.expected > 0 || (coding != nullptr && !coding->empty());
    return std::nullopt;
  }

  std::optional<HttpAnswer> screen(const HttpHead& head) const {
    try {
      if (hooks.screen) return hooks.screen(head);
    } catch (...) {
      return refusal(500, "internal error");
    }
    return std::nullopt;
  }

  MHD_Result firstCall(MHD_Connection* connection, const char* url, const char* method,
                       const char* version, void** requestContext) {
    auto* exchange = new Exchange;
    *requestContext = exchange;
    HttpHead& head = exchange->request.head;
    head.started = now();
    head.method = method ? method : "";
    head.path = url ? url : "";
    head.version = version ? version : "";
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect, &head.headers);
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collect, &head.query);
    head.clientAddress = addressText(clientOf(connection));
    setPhase(trackedOf(connection), Phase::kBody, head.started + options.bodyDeadline);

    if (head.headers.size() > options.maxHeaderCount) {
      refuse("headers");
      return queue(connection, *exchange, refusalBeforeBody(431, "too many header fields"));
    }
    std::optional<HttpAnswer> refused;
    if (options.bodyRules == BodyRules::kDeclaredOnly) {
      // Only paths of this server (a NUL byte in the request line also ends
      // up here as an empty path).
      if (head.path.empty() || head.path[0] != '/') {
        return queue(connection, *exchange,
                     refusalBeforeBody(400, "request target must be a path"));
      }
      refused = screen(head);
      if (!refused) refused = declaredRules(head, *exchange);
    } else {
      refused = countedRules(head, *exchange);
      if (!refused) refused = screen(head);
    }
    if (refused) {
      // A body that is never read leaves the connection unusable.
      if (options.closeAfterRefusal || exchange->bodyExpected) {
        refused->close = true;
      }
      return queue(connection, *exchange, std::move(*refused));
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

  // Settles `handoff` with `answer` unless it is settled already; resumes its
  // connection when this settles it.
  static bool settle(Handoff& handoff, HttpAnswer answer) {
    MutexLock lock(handoff.mu);
    if (handoff.settled) return false;
    handoff.settled = true;
    handoff.answer = std::move(answer);
    // Under the lock: stop() may settle it from another thread.
    MHD_resume_connection(handoff.connection);
    return true;
  }

  MHD_Result dispatch(MHD_Connection* connection, Exchange* exchange) EXCLUDES(mu) {
    setPhase(trackedOf(connection), Phase::kWorking, SteadyTime::max());
    if (!hooks.dispatch) return queue(connection, *exchange, run(exchange->request));
    auto handoff = std::make_shared<Handoff>();
    handoff->connection = connection;
    handoff->dispatched = now();
    bool full = false;
    {
      MutexLock lock(mu);
      if (stopping) return queue(connection, *exchange, refusal(503, "stopping"));
      full = options.maxQueued > 0 && queued >= options.maxQueued;
      if (!full) {
        ++running;
        ++queued;
        ++answering;
        exchange->inAnswering = true;
        suspended.push_back(handoff);
      }
    }
    if (full) {
      refuse("queue_full");
      return queue(connection, *exchange, refusal(503, "busy"));
    }
    handoff->request = std::move(exchange->request);
    exchange->handoff = handoff;
    MHD_suspend_connection(connection);
    // Runs the handler once, or answers 503 when the task is dropped unrun
    // or waited past the queue deadline.
    struct Task {
      Task(Impl* s, std::shared_ptr<Handoff> h) : self(s), handoff(std::move(h)) {}
      Task(const Task&) = delete;
      Task& operator=(const Task&) = delete;
      Impl* self;
      std::shared_ptr<Handoff> handoff;
      bool started = false;
      bool done = false;
      void begin() EXCLUDES(self->mu) {
        started = true;
        MutexLock lock(self->mu);
        --self->queued;
      }
      void finish(HttpAnswer answer) EXCLUDES(self->mu) {
        if (done) return;
        done = true;
        settle(*handoff, std::move(answer));
        MutexLock lock(self->mu);
        if (!started) --self->queued;
        std::erase(self->suspended, handoff);
        --self->running;
        if (self->stopping) self->drainCv.notify_all();
      }
      ~Task() {
        if (!done) finish(self->refusal(503, "stopping"));
      }
    };
    auto task = std::make_shared<Task>(this, handoff);
    if (hooks.start) {
      // Taken now, it never waits in the queue.
      task->begin();
      HttpHooks::Reply reply = [task](HttpAnswer answer) { task->finish(std::move(answer)); };
      bool taken = false;
      try {
        taken = hooks.start(task->handoff->request, reply);
      } catch (...) {
        task->finish(refusal(500, "internal error"));
        return MHD_YES;
      }
      if (taken) return MHD_YES;
      // Left to the handler: back in the queue.
      task->started = false;
      {
        MutexLock lock(mu);
        ++queued;
      }
    }
    bool accepted = hooks.dispatch([task] {
      Impl* self = task->self;
      task->begin();
      const auto waited = self->now() - task->handoff->dispatched;
      if (self->options.queueDeadline.count() > 0 && waited > self->options.queueDeadline) {
        self->refuse("queue_wait");
        task->finish(self->refusal(503, "busy"));
        return;
      }
      task->finish(self->run(task->handoff->request));
    });
    if (!accepted) task->finish(refusal(503, "busy"));
    return MHD_YES;
  }

  // stop(), once the drain time is over: the requests still with a handler
  // are answered 503; their handlers' answers are dropped when they come.
  void abandonSuspended() EXCLUDES(mu) {
    std::vector<std::shared_ptr<Handoff>> left;
    {
      MutexLock lock(mu);
      left = suspended;
    }
    for (const auto& handoff : left) settle(*handoff, refusal(503, "stopping"));
  }

  static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* uploadData,
                              size_t* uploadSize, void** requestContext) {
    auto* self = static_cast<Impl*>(cls);
    auto* exchange = static_cast<Exchange*>(*requestContext);
    if (exchange == nullptr)
      return self->firstCall(connection, url, method, version, requestContext);
    if (exchange->answered) {
      *uploadSize = 0;  // the rest of a refused body is never taken
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      std::string& body = exchange->request.body;
      if (exchange->counting) {
        if (body.size() + *uploadSize > self->options.maxBodyBytes) {
          *uploadSize = 0;
          self->refuse("body_size");
          return self->queue(connection, *exchange,
                             self->refusalBeforeBody(413, "request body too large"));
        }
        body.append(uploadData, *uploadSize);
      } else {
        // Never more than the declared length, which is within the cap.
        uint64_t room = exchange->expected - std::min<uint64_t>(exchange->expected, body.size());
        body.append(uploadData, static_cast<size_t>(std::min<uint64_t>(*uploadSize, room)));
      }
      *uploadSize = 0;
      return MHD_YES;
    }
    if (!exchange->handoff) return self->dispatch(connection, exchange);
    // Resumed: with the handler's answer, or stop()'s 503.
    std::optional<HttpAnswer> answer;
    {
      MutexLock lock(exchange->handoff->mu);
      answer.swap(exchange->handoff->answer);
    }
    if (!answer) return MHD_YES;  // resumed before the answer was stored: cannot happen
    return self->queue(connection, *exchange, std::move(*answer));
  }
};

HttpServer::HttpServer(HttpServerOptions options, HttpHooks hooks)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(hooks))) {}

HttpServer::~HttpServer() { stop(); }

Status HttpServer::bind() {
  Impl& s = *impl_;
  if (s.listenFd >= 0) return {};
  const std::string& host = s.options.host;
  const int port = s.options.port;
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a6;
  } else {
    return Error(format("cannot listen on %s: not an IP address", host));
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error(format("cannot listen on %s: %s", host, std::strerror(errno)));
  // SO_REUSEADDR only: SO_REUSEPORT would let another process share the port.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (ss.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return Error(format("cannot listen on %s:%d: %s", host, port, std::strerror(err)));
  }
  socklen_t got = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &got);
  s.boundPort = ntohs(ss.ss_family == AF_INET ? a4->sin_port : a6->sin6_port);
  s.ipv6 = ss.ss_family == AF_INET6;
  s.listenFd = fd;
  return {};
}

int HttpServer::port() const { return impl_->boundPort; }

Status HttpServer::start() {
  Impl& s = *impl_;
  MutexLock life(s.lifecycle);
  {
    MutexLock lock(s.mu);
    if (s.stopping) return Error("the server has stopped");
    if (s.started) return {};
    if (s.listenFd < 0) return Error("the server is not bound");
    s.started = true;
  }
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_SUSPEND_RESUME |
                   (s.options.epoll ? MHD_USE_EPOLL : MHD_USE_POLL);
  if (s.ipv6) flags |= MHD_USE_IPv6;
  size_t memory = s.options.connectionMemory > 0 ? s.options.connectionMemory
                                                 : s.options.maxHeaderBytes + 8 * 1024;
  unsigned sendTimeout = static_cast<unsigned>(std::max<int64_t>(s.options.sendTimeout.count(), 1));
  // Over the cap a connection waits in the listening queue, unless it is to
  // be closed at once: then the accept policy refuses it and the library's
  // own limit is only a backstop.
  size_t limit = s.options.maxConnections + (s.options.closeOverCap ? 16 : 0);
  std::vector<MHD_OptionItem> extra;
  if (s.options.threads > 1) {
    extra.push_back(
        {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(s.options.threads), nullptr});
  }
  // Requests that only a client of this server's own sends are held to the
  // letter of the protocol.
  if (s.options.bodyRules == BodyRules::kDeclaredOnly) {
    extra.push_back({MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr});
  }
  extra.push_back({MHD_OPTION_END, 0, nullptr});
  s.daemon = MHD_start_daemon(
      flags, 0, &Impl::onAccept, &s, &Impl::onRequest, &s, MHD_OPTION_LISTEN_SOCKET, s.listenFd,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limit), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      memory, MHD_OPTION_CONNECTION_TIMEOUT, sendTimeout, MHD_OPTION_NOTIFY_CONNECTION,
      &Impl::onConnection, &s, MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, &s,
      MHD_OPTION_UNESCAPE_CALLBACK, &unescape, &s, MHD_OPTION_ARRAY, extra.data(), MHD_OPTION_END);
  if (s.daemon == nullptr) {
    MutexLock lock(s.mu);
    s.started = false;
    return Error("cannot start the HTTP server");
  }
  s.sweeper = std::thread([&s] { s.sweepUntilStopped(); });
  return {};
}

void HttpServer::stop() {
  Impl& s = *impl_;
  MutexLock life(s.lifecycle);
  bool drained = true;
  {
    MutexLock lock(s.mu);
    if (s.stopping) return;
    s.stopping = true;
    // The handlers already dispatched finish and resume their connections
    // before the event loop goes away; their answers have a moment to go out.
    // (The waits release and take `mu` again; the analysis does not see it.)
    auto idle = [&]() NO_THREAD_SAFETY_ANALYSIS { return s.running == 0; };
    if (s.options.drainFor == std::chrono::milliseconds::max()) {
      s.drainCv.wait(s.mu, idle);
    } else {
      drained = s.drainCv.wait_for(s.mu, s.options.drainFor, idle);
    }
  }
  if (!drained) s.abandonSuspended();
  {
    MutexLock lock(s.mu);
    s.drainCv.wait_for(s.mu, s.options.answerGrace,
                       [&]() NO_THREAD_SAFETY_ANALYSIS { return s.answering == 0; });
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
    s.sweepCv.notify_all();
  }
  if (s.sweeper.joinable()) s.sweeper.join();
}

void HttpServer::enforceDeadlines() { impl_->sweepNow(); }

size_t HttpServer::openConnections() const {
  MutexLock lock(impl_->mu);
  return impl_->tracked.size();
}

}  // namespace tingchao
