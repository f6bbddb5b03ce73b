// The headless server's answer to one raw request. The bytes (request line,
// headers, body) go through the same HTTP server code and the same routes as
// on a socket, in-process over a memory stream, with a small asset table and
// a harmless method table behind them.
//
// Checked on every input:
//  - the answer's status is one the transport gives: 200, or 400, 401, 403,
//    404, 405, 413, and the HTTP reader's own 414 (request line too long) and
//    416 (unreadable Range header, before any routing);
//  - a bound method runs only for a POST to its own call path that carries
//    the right token, an allowed Host and no foreign Origin;
//  - a file is served only at exactly its path in the asset table (the page
//    itself at "/" and "/index.html"), and nothing else is ever sent.
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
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

constexpr int kPort = 48123;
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
};

Seen seen;
std::vector<std::string> dispatched;  // method names the bridge ran

// One request read from memory; the answer written to memory.
class MemoryStream final : public httplib::Stream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : in_(reinterpret_cast<const char*>(data), size) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, in_.size() - at_);
    std::memcpy(ptr, in_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 50000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = kPort;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  std::string out;

 private:
  std::string_view in_;
  size_t at_ = 0;
};

// httplib's server with its request processing opened up for one stream.
class InProcessServer final : public httplib::Server {
 public:
  std::string answer(const uint8_t* data, size_t size) {
    MemoryStream stream(data, size);
    bool closed = false;
    process_request(stream, true, closed, [](httplib::Request& req) {
      seen.parsed = true;
      seen.method = req.method;
      seen.path = req.path;
      seen.host = req.get_header_value("Host");
      if (req.has_header("Origin")) seen.origin = req.get_header_value("Origin");
      seen.token = req.get_header_value(kTokenHeader);
      HeadlessRoutes::prepare(req);
    });
    return std::move(stream.out);
  }
};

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

struct Harness {
  Bridge bridge = makeBridge();
  HeadlessRoutes routes{bridge, kToken, findAsset};
  InProcessServer server;
  Harness() {
    routes.setPort(kPort);
    routes.install(server);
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
  return a;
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
    case 413:
    case 414:
      break;
    case 416:  // a Range header the reader cannot read, refused before routing
      if (seen.parsed) violated("416 after routing", a.head);
      break;
    default:
      violated("status outside the contract", a.head);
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
      if (a.body != h.routes.asset("/index.html").body) violated("index differs", seen.path);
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
  std::string out = harness->server.answer(data, size);
  // HEADLESS_FUZZ_SHOW=1: print each answer (when replaying a few inputs).
  static const bool show = std::getenv("HEADLESS_FUZZ_SHOW") != nullptr;
  if (show) std::fprintf(stderr, "---\n%s\n", out.c_str());
  check(readAnswer(out), *harness);
  return 0;
}
