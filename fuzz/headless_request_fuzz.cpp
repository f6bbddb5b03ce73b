// The headless server's answer to one raw request. The bytes (request line,
// headers, body) go over a loopback connection to the same HTTP server and
// the same routes as in the product, with a small asset table and a harmless
// method table behind them; the connection is half-closed after them, so
// every input ends.
//
// Checked on every input:
//  - the answer's status is one the transport gives: 200, or 400, 401, 403,
//    404, 405, 411, 413, 415, and the HTTP reader's own refusals before the
//    routes see the request (400, 413, 414, 431, 501, 505);
//  - a bound method runs only for a POST to its own call path that carries
//    the right token, an allowed Host and no foreign Origin;
//  - a file is served only at exactly its path in the asset table (the page
//    itself at "/" and "/index.html"), and nothing else is ever sent;
//  - at most one answer is sent on the connection when the request was
//    refused before its body.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "net/http_server.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/headless/headless_routes.h"

namespace tingchao {

// The page's files, standing in for the embedded front end.
const std::vector<Asset>& embeddedAssets() {
  static const std::vector<Asset> assets = {
      {"/index.html", "text/html; charset=utf-8",
       "<!doctype html><html><head><title>page</title></head><body>INDEX-BODY</body></html>"},
      {"/assets/app.js", "text/javascript", "APP-JS-BODY"},
      {"/assets/app.css", "text/css", "APP-CSS-BODY"},
      {"/favicon.svg", "image/svg+xml", "<svg>FAVICON-BODY</svg>"},
  };
  return assets;
}

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

[[noreturn]] void violated(const char* what, const std::string& detail) {
  std::fprintf(stderr, "headless request invariant violated: %s: %s\n", what, detail.c_str());
  std::abort();
}

// The request as the HTTP reader parsed it, taken just before routing.
struct Seen {
  bool parsed = false;
  std::string method;
  std::string path;
  std::string host;
  std::optional<std::string> origin;
  std::string token;
  bool refused = false;  // by the screen, before the body
};

Seen seen;
// The port the routes take as their own (the seeds name it); the server
// itself listens on any free one.
constexpr int kPort = 48123;
std::vector<std::string> dispatched;  // method names the bridge ran

// Sends `data` on a fresh loopback connection, half-closes it and returns
// everything the server sends until it closes the connection.
std::string roundTrip(int port, const uint8_t* data, size_t size) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    violated("connect", std::to_string(errno));
  }
  std::string out;
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server refused and closed
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) violated("no end of the answer", out.substr(0, 80));
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Bridge makeBridge() {
  Bridge b;
  auto record = [](const char* name) { dispatched.emplace_back(name); };
  b.bind("Echo", [record](Json value) {
    record("Echo");
    return value;
  });
  b.bind("Add", [record](int64_t a, int64_t b) {
    record("Add");
    return Json(a / 2 + b / 2);
  });
  b.bind("Fail", [record]() -> Status {
    record("Fail");
    return Error("失败");
  });
  b.bind("GetState", [record]() {
    record("GetState");
    return Json{{"running", false}, {"items", Json::array()}};
  });
  return b;
}

// The product's wiring of the routes into the server, with the handler run
// on the server's thread and the request recorded as the routes see it.
struct Harness {
  Bridge bridge = makeBridge();
  HeadlessRoutes routes{bridge, kToken, findAsset};
  std::unique_ptr<HttpServer> server;
  int port = 0;
  Harness() {
    HttpServerOptions options;
    options.maxBodyBytes = kMaxRequestBody;
    options.epoll = false;  // sees each half-closed input end at once
    HttpHooks hooks;
    hooks.screen = [this](const HttpHead& head) {
      seen.parsed = true;
      seen.method = head.method;
      seen.path = head.path;
      const std::string* host = head.header("Host");
      seen.host = host ? *host : "";
      if (const std::string* origin = head.header("Origin")) seen.origin = *origin;
      const std::string* token = head.header(kTokenHeader);
      seen.token = token ? *token : "";
      auto refused = routes.screen(head);
      seen.refused = refused.has_value();
      return refused;
    };
    hooks.handle = [this](const IncomingRequest& r) {
      HttpAnswer answer = routes.handle(r);
      answer.close = true;
      return answer;
    };
    hooks.refusal = &HeadlessRoutes::refusal;
    server = std::make_unique<HttpServer>(options, hooks);
    if (!server->bind() || !server->start()) violated("server", "cannot start");
    port = server->port();
    routes.setPort(kPort);
  }
};

bool allowedHost(std::string_view host) {
  const std::string port = ":" + std::to_string(kPort);
  return host == "127.0.0.1" + port || host == "localhost" + port;
}

// The status of the final answer (after any "100 Continue"), its headers
// and body; status 0 when nothing was written.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

Answer readAnswer(std::string_view out) {
  Answer a;
  while (!out.empty()) {
    if (out.substr(0, 9) != "HTTP/1.1 " || out.size() < 12) {
      violated("answer line", std::string(out.substr(0, 40)));
    }
    a.status = std::atoi(std::string(out.substr(9, 3)).c_str());
    size_t end = out.find("\r\n\r\n");
    if (end == std::string_view::npos) violated("answer head", std::string(out.substr(0, 80)));
    a.head = std::string(out.substr(0, end));
    out.remove_prefix(end + 4);
    if (a.status != 100) {
      a.body = std::string(out);
      break;
    }
  }
  if (a.status == 100) a = Answer{};  // invited the body, which never came
  return a;
}

// The declared length of the answer's body; npos when none is declared.
size_t declaredLength(const std::string& head) {
  size_t at = head.find("\r\nContent-Length: ");
  if (at == std::string::npos) return std::string::npos;
  return std::strtoul(head.c_str() + at + 18, nullptr, 10);
}

void check(const Answer& a, const Harness& h) {
  switch (a.status) {
    case 0:  // the reader gave up before an answer (nothing arrived)
    case 200:
    case 400:
    case 401:
    case 403:
    case 404:
    case 405:
    case 411:
    case 413:
    case 415:
      break;
    case 414:  // the HTTP reader's own, before the routes see the request
    case 431:
    case 501:
    case 505:
      if (seen.parsed) violated("reader's refusal after routing", a.head);
      break;
    default:
      violated("status outside the contract", a.head);
  }
  // Every connection ends after its first answer (refusals before the body
  // by the server's rule, the rest by the harness): anything after it is a
  // second request read from the same bytes.
  size_t length = seen.parsed && seen.method == "HEAD" ? 0 : declaredLength(a.head);
  if (seen.parsed && a.status != 0 && length != std::string::npos && a.body.size() > length) {
    violated("more than one answer", a.body.substr(length, 80));
  }
  // The reader's own refusals (libmicrohttpd 0.9.75 writes the head of some
  // of them twice) are never followed by another status.
  if (!seen.parsed) {
    for (size_t at = a.body.find("HTTP/1.1 "); at != std::string::npos;
         at = a.body.find("HTTP/1.1 ", at + 1)) {
      if (a.body.compare(at + 9, 3, std::to_string(a.status)) != 0) {
        violated("another answer after the reader's refusal", a.body.substr(at, 80));
      }
    }
  }

  // A call passes every check before the bridge sees it: a bound method
  // runs, or the bridge answers (unknown arguments), only then.
  const bool isPost = seen.parsed && seen.method == "POST";
  const bool isCall = isPost && seen.path.rfind(kCallPathPrefix, 0) == 0;
  auto admitted = [&] {
    if (!isCall) return "not a POST to a call path";
    if (!constantTimeEqual(seen.token, kToken)) return "no valid token";
    if (!allowedHost(seen.host)) return "a foreign Host";
    if (seen.origin && !(seen.origin->rfind("http://", 0) == 0 &&
                         allowedHost(std::string_view(*seen.origin).substr(7)))) {
      return "a foreign Origin";
    }
    return "";
  };
  for (const std::string& name : dispatched) {
    if (*admitted()) violated("dispatched with", admitted() + (" " + seen.path));
    if (seen.path != std::string(kCallPathPrefix) + name) {
      violated("dispatched another path", seen.path);
    }
  }
  if (dispatched.size() > 1) violated("more than one dispatch", std::to_string(dispatched.size()));
  if (isPost && a.status == 200) {
    if (*admitted()) violated("200 to a POST with", admitted() + (" " + seen.path));
    auto reply = parseJson(a.body);
    if (!reply || !reply->is_object() || reply->size() != 1 ||
        !(reply->contains("result") || reply->contains("error"))) {
      violated("call answered outside the envelope", a.body);
    }
  }

  if (a.status == 200 && !isPost && !a.body.empty()) {
    // A file: exactly the table's entry at the request's own path.
    if (!seen.parsed || (seen.method != "GET" && seen.method != "HEAD")) {
      violated("200 without a call or a GET", a.head);
    }
    std::string_view path = seen.path;
    if (path == "/") path = "/index.html";
    const Asset* asset = nullptr;
    for (const Asset& e : embeddedAssets()) {
      if (e.path == path) asset = &e;
    }
    if (asset == nullptr) violated("served a path outside the assets", seen.path);
    // A compressed body is not compared byte for byte.
    if (a.head.find("\r\nContent-Encoding:") != std::string::npos) return;
    if (path == "/index.html") {
      if (a.body != h.routes.asset("/index.html").bytes()) violated("index differs", seen.path);
    } else if (a.body != asset->data) {
      violated("served another file's bytes", seen.path);
    }
  }
}

}  // namespace
}  // namespace tingchao

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tingchao;
  static Harness* harness = new Harness();
  seen = Seen{};
  dispatched.clear();
  std::string out = roundTrip(harness->port, data, size);
  // HEADLESS_FUZZ_SHOW=1: print each answer (when replaying a few inputs).
  static const bool show = std::getenv("HEADLESS_FUZZ_SHOW") != nullptr;
  if (show) std::fprintf(stderr, "---\n%s\n", out.c_str());
  check(readAnswer(out), *harness);
  return 0;
}
