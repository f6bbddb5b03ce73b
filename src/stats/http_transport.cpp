#include "stats/http_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/sync.h"
#include "base/text.h"

namespace tingchao::stats {
namespace {

using Steady = std::chrono::steady_clock;

constexpr auto kNever = Steady::time_point::max();
// How often the event thread looks for connections past their deadline.
constexpr std::chrono::milliseconds kSweepEvery{50};
// On the way out: how long requests on workers may still take, and how long
// the 503s of those that did not finish may take to go out.
constexpr std::chrono::milliseconds kDrainFor{1000};
constexpr std::chrono::milliseconds kFlushFor{300};

bool equalsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string addressText(const sockaddr* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!addr) return {};
  if (addr->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf);
  } else if (addr->sa_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      ::inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], buf, sizeof buf);
    } else {
      ::inet_ntop(AF_INET6, &a6->sin6_addr, buf, sizeof buf);
    }
  }
  return buf;
}

enum class Phase { kHeaders, kBody, kWorking, kWriting };

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalsFolded(k, name)) return v;
  }
  return {};
}

std::string HttpRequest::param(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return {};
}

struct HttpTransport::Impl {
  // One connection, from accept to close; only the event thread touches it.
  struct Conn {
    MHD_Connection* connection = nullptr;
    int fd = -1;
    std::string address;
    bool counted = false;  // in perAddress
    Phase phase = Phase::kHeaders;
    Steady::time_point deadline = kNever;
    bool shut = false;
  };

  // A request handed to a worker. The connection is set aside until the
  // worker (or the way out) resumes it, exactly once.
  struct Job {
    HttpRequest request;
    MHD_Connection* connection = nullptr;
    Steady::time_point queued;
    Mutex mu;
    bool done GUARDED_BY(mu) = false;
    bool resumed GUARDED_BY(mu) = false;
    HttpResponse response GUARDED_BY(mu);  // set with done
  };

  // One request, from its headers to its answer; event thread only.
  struct Request {
    HttpRequest request;
    std::shared_ptr<Job> job;
    bool answered = false;
  };

  HttpLimits limits;
  Callbacks callbacks;
  MHD_Daemon* daemon = nullptr;
  int listenFd = -1;
  int boundPort = 0;
  // The event thread waits on the library's epoll set and on `wake`, which
  // workers and stop() write to.
  int loopFd = -1;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> open{0};

  std::unordered_set<Conn*> conns;                       // event thread
  std::unordered_map<std::string, unsigned> perAddress;  // event thread
  std::unordered_set<Job*> working;  // event thread: set aside, not yet answered
  std::vector<std::shared_ptr<Job>> workingOwners;

  Mutex queueMu;
  std::condition_variable_any queueCv;
  std::deque<std::shared_ptr<Job>> queue GUARDED_BY(queueMu);
  bool quit GUARDED_BY(queueMu) = false;
  std::vector<std::thread> workers;

  Impl(HttpLimits l, Callbacks c) : limits(std::move(l)), callbacks(std::move(c)) {}

  ~Impl() {
    stopWorkers();
    if (daemon) MHD_stop_daemon(daemon);
    if (listenFd >= 0) ::close(listenFd);
    if (loopFd >= 0) ::close(loopFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void wake() const {
    uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd, &one, sizeof one);
    (void)ignored;
  }

  // One turn of the event loop: waits up to `most` for the network, a
  // resumed request or stop(), then lets the library do its work.
  void turn(std::chrono::milliseconds most) {
    int wait = static_cast<int>(most.count());
    MHD_UNSIGNED_LONG_LONG due = 0;
    if (MHD_get_timeout(daemon, &due) == MHD_YES &&
        due < static_cast<MHD_UNSIGNED_LONG_LONG>(wait)) {
      wait = static_cast<int>(due);
    }
    epoll_event events[2];
    int n = ::epoll_wait(loopFd, events, 2, wait);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == wakeFd) {
        uint64_t count;
        ssize_t ignored = ::read(wakeFd, &count, sizeof count);
        (void)ignored;
      }
    }
    MHD_run(daemon);
  }

  void refuse(std::string_view reason) {
    if (callbacks.refused) callbacks.refused(reason);
  }

  // Accept policy: the caps on connections, before a connection is taken.
  static MHD_Result onAccept(void* cls, const sockaddr* addr, socklen_t) {
    auto* self = static_cast<Impl*>(cls);
    if (self->stopping) return MHD_NO;
    if (self->conns.size() >= self->limits.maxConnections) {
      self->refuse("connections");
      return MHD_NO;
    }
    if (self->callbacks.uncapped && self->callbacks.uncapped(addr)) return MHD_YES;
    auto it = self->perAddress.find(addressText(addr));
    if (it != self->perAddress.end() && it->second >= self->limits.maxPerAddress) {
      self->refuse("connections_per_address");
      return MHD_NO;
    }
    return MHD_YES;
  }

  static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new Conn;
      c->connection = connection;
      if (const auto* info =
              MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        c->fd = info->connect_fd;
      }
      const sockaddr* addr = nullptr;
      if (const auto* info =
              MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
        addr = info->client_addr;
      }
      c->address = addressText(addr);
      if (!(self->callbacks.uncapped && self->callbacks.uncapped(addr))) {
        ++self->perAddress[c->address];
        c->counted = true;
      }
      c->deadline = Steady::now() + self->limits.headerDeadline;
      self->conns.insert(c);
      ++self->open;
      *socketContext = c;
      return;
    }
    auto* c = static_cast<Conn*>(*socketContext);
    if (!c) return;
    if (c->counted) {
      auto it = self->perAddress.find(c->address);
      if (it != self->perAddress.end() && --it->second == 0) self->perAddress.erase(it);
    }
    self->conns.erase(c);
    --self->open;
    delete c;
    *socketContext = nullptr;
  }

  static void onCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    auto* r = static_cast<Request*>(*requestContext);
    *requestContext = nullptr;
    if (r && r->job) {
      self->working.erase(r->job.get());
      std::erase(self->workingOwners, r->job);
    }
    delete r;
    if (Conn* c = connOf(connection)) {
      c->phase = Phase::kHeaders;
      c->deadline = Steady::now() + self->limits.headerDeadline;
    }
  }

  static Conn* connOf(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Conn*>(info->socket_context) : nullptr;
  }

  static MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* list = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    list->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
  }

  MHD_Result answer(MHD_Connection* connection, Request& r, HttpResponse response) {
    r.answered = true;
    MHD_Response* res = MHD_create_response_from_buffer(response.body.size(), response.body.data(),
                                                        MHD_RESPMEM_MUST_COPY);
    if (!res) return MHD_NO;
    MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
    for (const auto& [k, v] : response.headers) MHD_add_response_header(res, k.c_str(), v.c_str());
    if (response.close) MHD_add_response_header(res, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result ok = MHD_queue_response(connection, static_cast<unsigned>(response.status), res);
    MHD_destroy_response(res);
    if (Conn* c = connOf(connection)) {
      c->phase = Phase::kWriting;
      c->deadline = Steady::now() + limits.writeDeadline;
    }
    if (ok == MHD_YES && callbacks.log) {
      callbacks.log(r.request, response, Steady::now() - r.request.started);
    }
    return ok;
  }

  HttpResponse refusal(int status, std::string_view reason, bool close) const {
    HttpResponse r;
    if (callbacks.answer) {
      r = callbacks.answer(status, reason);
    } else {
      r.status = status;
      r.body = std::string(reason) + "\n";
    }
    r.close = r.close || close;
    return r;
  }

  static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char* upload,
                              size_t* uploadSize, void** requestContext) {
    return static_cast<Impl*>(cls)->request(connection, url, method, upload, uploadSize,
                                            requestContext);
  }

  MHD_Result request(MHD_Connection* connection, const char* url, const char* method,
                     const char* upload, size_t* uploadSize, void** requestContext) {
    auto* r = static_cast<Request*>(*requestContext);
    Conn* c = connOf(connection);
    if (!r) {
      // The headers are complete.
      r = new Request;
      *requestContext = r;
      HttpRequest& q = r->request;
      q.started = Steady::now();
      q.method = method ? method : "";
      q.path = url ? url : "";
      q.peer = c ? c->address : std::string();
      MHD_get_connection_values(connection, MHD_HEADER_KIND, collect, &q.headers);
      MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect, &q.query);
      if (q.headers.size() > limits.maxHeaderCount) {
        refuse("headers");
        return answer(connection, *r, refusal(431, "too many header lines", true));
      }
      const std::string length = q.header("Content-Length");
      if (!length.empty()) {
        uint64_t declared = 0;
        bool digits = length.size() <= 19;
        for (char ch : length) {
          if (ch < '0' || ch > '9') digits = false;
          if (digits) declared = declared * 10 + static_cast<uint64_t>(ch - '0');
        }
        if (!digits || declared > limits.maxBody) {
          refuse("body_size");
          return answer(connection, *r, refusal(413, bodyReason(), true));
        }
      }
      const bool hasBody =
          (!length.empty() && length != "0") || !q.header("Transfer-Encoding").empty();
      if (callbacks.early) {
        if (auto early = callbacks.early(q)) {
          // The body, if any, is never read, so the connection cannot serve
          // another request.
          if (hasBody) early->close = true;
          return answer(connection, *r, std::move(*early));
        }
      }
      if (c) {
        c->phase = Phase::kBody;
        c->deadline = q.started + limits.bodyDeadline;
      }
      return MHD_YES;
    }
    if (r->answered) return MHD_YES;
    if (*uploadSize > 0) {
      if (r->request.body.size() + *uploadSize > limits.maxBody) {
        refuse("body_size");
        *uploadSize = 0;
        return answer(connection, *r, refusal(413, bodyReason(), true));
      }
      r->request.body.append(upload, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    if (!r->job) {
      // The whole body is in: hand it to a worker.
      auto job = std::make_shared<Job>();
      job->request = r->request;
      job->connection = connection;
      job->queued = Steady::now();
      {
        MutexLock lock(queueMu);
        if (queue.size() >= limits.maxQueued) {
          refuse("queue_full");
          return answer(connection, *r, busy());
        }
        queue.push_back(job);
      }
      r->job = job;
      working.insert(job.get());
      workingOwners.push_back(job);
      if (c) {
        c->phase = Phase::kWorking;
        c->deadline = kNever;
      }
      MHD_suspend_connection(connection);
      queueCv.notify_one();
      return MHD_YES;
    }
    // Resumed: by the worker with its answer, or on the way out without.
    HttpResponse response;
    {
      MutexLock lock(r->job->mu);
      response = r->job->done ? std::move(r->job->response) : busy();
    }
    working.erase(r->job.get());
    std::erase(workingOwners, r->job);
    return answer(connection, *r, std::move(response));
  }

  std::string bodyReason() const {
    return "body larger than " + std::to_string(limits.maxBody) + " bytes";
  }

  HttpResponse busy() const {
    HttpResponse r = refusal(503, "server busy", false);
    r.headers.emplace_back("Retry-After", "1");
    return r;
  }

  void workerLoop() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        MutexLock lock(queueMu);
        // (The wait lets go of the lock and takes it again; the analysis
        // does not see it.)
        queueCv.wait(queueMu, [&]() NO_THREAD_SAFETY_ANALYSIS { return quit || !queue.empty(); });
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      {
        MutexLock lock(job->mu);
        if (job->resumed) continue;  // answered on the way out
      }
      HttpResponse response;
      if (Steady::now() - job->queued > limits.queueDeadline) {
        refuse("queue_wait");
        response = busy();
      } else {
        response = callbacks.handle(job->request);
      }
      MutexLock lock(job->mu);
      job->response = std::move(response);
      job->done = true;
      if (!job->resumed) {
        job->resumed = true;
        MHD_resume_connection(job->connection);
        wake();
      }
    }
  }

  void stopWorkers() {
    {
      MutexLock lock(queueMu);
      quit = true;
    }
    queueCv.notify_all();
    for (auto& t : workers) t.join();
    workers.clear();
  }

  void sweep(Steady::time_point now) {
    for (Conn* c : conns) {
      if (c->shut || c->deadline > now || c->fd < 0) continue;
      switch (c->phase) {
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
          continue;
      }
      // The library sees the end of the stream and closes the connection
      // in its next turn; the descriptor stays its own until then.
      ::shutdown(c->fd, SHUT_RDWR);
      c->shut = true;
    }
  }
};

HttpTransport::HttpTransport(HttpLimits limits, Callbacks callbacks)
    : impl_(std::make_unique<Impl>(std::move(limits), std::move(callbacks))) {}

HttpTransport::~HttpTransport() = default;

Status HttpTransport::bind(const std::string& host, int port) {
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
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(format("cannot listen on %s: %s", host, std::strerror(errno)));
  int yes = 1;
  // SO_REUSEADDR only: no second process may share the port.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (ss.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 1024) != 0) {
    int err = errno;
    ::close(fd);
    return Error(format("cannot listen on %s:%d: %s", host, port, std::strerror(err)));
  }
  socklen_t got = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &got);
  impl_->boundPort = ntohs(ss.ss_family == AF_INET ? a4->sin_port : a6->sin6_port);
  impl_->listenFd = fd;

  const HttpLimits& l = impl_->limits;
  unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (ss.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
  // The library's own time-out is a backstop for the deadlines above.
  const auto slowest = std::max({l.headerDeadline, l.bodyDeadline, l.writeDeadline});
  const auto idleSeconds =
      static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(slowest).count() + 5);
  impl_->daemon = MHD_start_daemon(
      flags, 0, &Impl::onAccept, impl_.get(), &Impl::onRequest, impl_.get(),
      MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, l.maxConnections + 16,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::max<size_t>(l.maxHeaderBytes, 4096),
      MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds, MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection,
      impl_.get(), MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, impl_.get(), MHD_OPTION_END);
  if (!impl_->daemon) return Error(format("cannot serve on %s:%d", host, port));
  const auto* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_EPOLL_FD);
  impl_->loopFd = ::epoll_create1(EPOLL_CLOEXEC);
  impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (!info || impl_->loopFd < 0 || impl_->wakeFd < 0) return Error("cannot start the event loop");
  for (int fd : {info->epoll_fd, impl_->wakeFd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(impl_->loopFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      return Error(format("cannot start the event loop: %s", std::strerror(errno)));
    }
  }
  return {};
}

int HttpTransport::port() const { return impl_->boundPort; }

size_t HttpTransport::openConnections() const { return impl_->open; }

void HttpTransport::stop() {
  impl_->stopping = true;
  if (impl_->wakeFd >= 0) impl_->wake();
}

Status HttpTransport::run() {
  Impl& m = *impl_;
  if (!m.daemon) return Error("run before bind");
  const int workers = std::max(1, m.limits.workers);
  {
    MutexLock lock(m.queueMu);
    m.quit = false;
  }
  for (int i = 0; i < workers; ++i) m.workers.emplace_back([&m] { m.workerLoop(); });

  auto lastSweep = Steady::now();
  while (!m.stopping) {
    m.turn(kSweepEvery);
    auto now = Steady::now();
    if (now - lastSweep >= kSweepEvery) {
      m.sweep(now);
      lastSweep = now;
    }
  }

  // The way out: no new connections, a second for the requests on workers,
  // 503 for the rest, then every connection closed.
  if (MHD_socket fd = MHD_quiesce_daemon(m.daemon); fd != MHD_INVALID_SOCKET) {
    ::close(fd);
    m.listenFd = -1;
  }
  const auto drainUntil = Steady::now() + kDrainFor;
  while (!m.working.empty() && Steady::now() < drainUntil) m.turn(std::chrono::milliseconds(20));
  for (Impl::Job* job : m.working) {
    MutexLock lock(job->mu);
    if (!job->resumed) {
      job->resumed = true;
      MHD_resume_connection(job->connection);
    }
  }
  m.wake();
  const auto flushUntil = Steady::now() + kFlushFor;
  while (!m.working.empty() && Steady::now() < flushUntil) m.turn(std::chrono::milliseconds(20));
  m.turn(std::chrono::milliseconds(0));
  MHD_stop_daemon(m.daemon);
  m.daemon = nullptr;
  // A worker still inside a handler is joined by the destructor, once its
  // call (bounded by the database's own time-outs) returns.
  return {};
}

}  // namespace tingchao::stats
