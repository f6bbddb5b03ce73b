// A request whose name lookup never ends, cancelled while it waits.
//
// The program moves into network and mount namespaces of its own (it runs as
// root), brings up their loopback interface and points the system resolver at
// a name server on 127.0.0.1 that it runs itself and that keeps every query
// unanswered. It then sends a request to a name only that server could
// resolve, cancels it once the server has seen the lookup's query and reports
// on standard output whether send() came back while the query was still
// unanswered ("returned before the answer: <error> (<time> after the
// cancel)"). A send() that waits for
// the lookup is let go after a few seconds by a failure answer, and the line
// then reads "returned after the answer". "cannot isolate: ..." means the
// namespaces could not be made.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "net/http_client.h"

namespace {

using namespace std::chrono_literals;

int fail(const std::string& what) {
  std::printf("cannot isolate: %s: %s\n", what.c_str(), std::strerror(errno));
  std::fflush(stdout);
  return 2;
}

bool loopbackUp() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

// The resolver's configuration in this mount namespace: only our server, one
// try with a long wait, so the lookup lasts as long as the server is silent.
bool pointResolverAtLoopback() {
  char path[] = "/tmp/tingchao-resolv-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return false;
  const std::string text = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  ok = ok && ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(path);
  return ok;
}

struct Query {
  sockaddr_in from{};
  std::vector<unsigned char> bytes;
};

}  // namespace

int main() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return fail("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("mount /");
  if (!loopbackUp()) return fail("loopback");
  if (!pointResolverAtLoopback()) return fail("resolv.conf");

  int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (dns < 0 || ::bind(dns, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    return fail("name server");
  }

  auto [ctx, cancel] = tingchao::Context::withCancel(tingchao::Context::background());
  std::atomic<bool> returned{false};
  std::chrono::steady_clock::time_point cancelledAt, returnedAt;
  std::atomic<bool> answered{false};
  std::string error;
  std::thread sender([&, c = ctx] {
    tingchao::HttpClient client;
    tingchao::HttpRequest request;
    request.url = "http://stalled-lookup.example:8080/shop";
    auto r = client.send(c, request);
    error = r ? "answered" : r.error().message();
    returnedAt = std::chrono::steady_clock::now();
    returned = true;
  });

  // Keep the queries unanswered; cancel at the first, give up after 5 s.
  std::vector<Query> queries;
  const auto giveUp = std::chrono::steady_clock::now() + 5s;
  while (!returned && std::chrono::steady_clock::now() < giveUp) {
    pollfd p{dns, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    Query q;
    q.bytes.resize(512);
    socklen_t len = sizeof q.from;
    ssize_t n = ::recvfrom(dns, q.bytes.data(), q.bytes.size(), 0,
                           reinterpret_cast<sockaddr*>(&q.from), &len);
    if (n < 12) continue;
    q.bytes.resize(static_cast<size_t>(n));
    queries.push_back(std::move(q));
    if (queries.size() == 1) {
      cancelledAt = std::chrono::steady_clock::now();
      cancel();
    }
  }
  if (!returned) {
    // A failure answer (SERVFAIL) to every query ends the lookup.
    answered = true;
    for (Query& q : queries) {
      q.bytes[2] = static_cast<unsigned char>(q.bytes[2] | 0x80);
      q.bytes[3] = static_cast<unsigned char>((q.bytes[3] & 0xF0) | 2);
      ::sendto(dns, q.bytes.data(), q.bytes.size(), 0, reinterpret_cast<sockaddr*>(&q.from),
               sizeof q.from);
    }
  }
  sender.join();
  if (queries.empty()) {
    std::printf("no query arrived: %s\n", error.c_str());
  } else if (answered) {
    std::printf("returned after the answer: %s\n", error.c_str());
  } else {
    // How long the cancel took, for the record (not a verdict).
    const double ms = std::chrono::duration<double, std::milli>(returnedAt - cancelledAt).count();
    std::printf("returned before the answer: %s (%.2f ms after the cancel)\n", error.c_str(), ms);
  }
  std::fflush(stdout);
  // The lookup's own thread may still wait for the server: leave at once.
  std::_Exit(0);
}
