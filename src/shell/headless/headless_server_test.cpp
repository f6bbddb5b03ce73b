/*
 * Tests the headless server over real loopback connections, with an HTTP client as the page would
 * be. The fixture binds a few methods, lets the system choose a port and runs serve() on a second
 * thread, while each test sends requests from its own. The tests after the fixture's use a server
 * directly, or only the address parser and token functions. Together they cover replies, refusals,
 * served files, parallel calls and the order of bind(), serve() and stop().
 */
#include "shell/headless/headless_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "shell/bridge.h"

namespace tingchao {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// The head tag is in upper case and already holds a module script, so the page test also checks
// that the proxy script finds such a tag and goes in ahead of the page's own script.
const Asset* testAsset(std::string_view path) {
  static const Asset index{"/index.html", "text/html; charset=utf-8",
                           "<!doctype html><html><HEAD><title>t</title>"
                           "<script type=\"module\" src=\"/assets/app.js\"></script></HEAD>"
                           "<body></body></html>"};
  static const Asset script{"/assets/app.js", "text/javascript; charset=utf-8", "run();"};
  if (path == "/" || path == "/index.html") return &index;
  if (path == "/assets/app.js") return &script;
  return nullptr;
}

// Two calls meet inside the back end: proves calls run side by side.
class Rendezvous {
 public:
  // The first caller releases the mutex while it waits; the second raises the count to 2 and wakes
  // it, and both return true. A caller left alone returns false after ten seconds. The count is
  // never reset, so once two have arrived any later call passes at once.
  bool arriveAndWait() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= 2; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

// The bridge and the rendezvous are declared before the server, so they outlive it, as the server
// and the bound methods refer to them.
class HeadlessServerTest : public ::testing::Test {
 protected:
  // bind() runs here, on the test's thread, so the port is known and connections can queue before
  // the second thread reaches serve(). Without that a test could connect too early.
  void SetUp() override {
    bridge_.bind("Echo", [](const Json& v) { return v; });
    bridge_.bind("Add", [](int a, int b) { return a + b; });
    bridge_.bind("Fail", []() -> Status { return Error("请先暂停监控"); });
    bridge_.bind("Meet", [this]() -> Result<bool> { return rendezvous_.arriveAndWait(); });
    HeadlessOptions options;
    options.token = kToken;
    // Meet needs two calls running at once, so this must allow at least two.
    options.workers = 4;
    options.findAsset = testAsset;
    server_ = std::make_unique<HeadlessServer>(bridge_, options);
    ASSERT_TRUE(server_->bind().ok());
    port_ = server_->port();
    // serve() blocks until stop(), so it needs a thread of its own. Its status is written there
    // and read only after the join.
    thread_ = std::thread([this] { served_ = server_->serve(); });
  }
  // stop() has to come before the join, since serve() does not return without it. The thread is
  // not joinable when bind() failed in SetUp, because the assertion there returns before the
  // thread is made.
  void TearDown() override {
    server_->stop();
    if (thread_.joinable()) thread_.join();
    EXPECT_TRUE(served_.ok());
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    // Longer than the ten seconds of Rendezvous, so calls that fail to meet come back as a false
    // result and not as a client timeout.
    c.set_read_timeout(15);
    return c;
  }
  // Makes a new client for each call, so calls from two threads share no connection. The token is
  // sent by default; a caller that passes its own headers must include it, and an empty set sends
  // none.
  httplib::Result post(const std::string& path, const std::string& body,
                       httplib::Headers headers = {{"X-Tingchao-Token", kToken}}) {
    return client().Post(path, headers, body, "application/json");
  }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

  Bridge bridge_;
  Rendezvous rendezvous_;
  std::unique_ptr<HeadlessServer> server_;
  int port_ = 0;
  std::thread thread_;
  Status served_;
};

// A method's own error is still a 200 reply with an "error" text; only the transport's refusals
// use other status codes.
TEST_F(HeadlessServerTest, AnswersCallsWithResultOrError) {
  struct Case {
    const char* path;
    const char* body;
    const char* want;
  } cases[] = {
      {"/api/call/Echo", R"([{"a":[1,"二"]}])", R"({"result":{"a":[1,"二"]}})"},
      {"/api/call/Add", "[2, 3]", R"({"result":5})"},
      {"/api/call/Fail", "[]", R"({"error":"请先暂停监控"})"},
      // Wrong argument count or type is the method's error, not a transport one.
      {"/api/call/Add", "[1]", R"({"error":"Add：需要 2 个参数，收到 1 个"})"},
      {"/api/call/Add", R"([1, "x"])", R"({"error":"Add：第 2 个参数应为整数"})"},
  };
  for (const auto& c : cases) {
    auto res = post(c.path, c.body);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path << " " << c.body;
    // Compares parsed values, so spacing and the way characters are escaped do not matter.
    EXPECT_EQ(*parseJson(res->body), *parseJson(c.want)) << c.path << " " << c.body;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  }
}

// Most rows change one thing in a valid Echo call, so the status points to the check that refused
// it. The two accepted rows at the end show that an Origin header as such is no reason to refuse.
TEST_F(HeadlessServerTest, RefusesRequestsOutsideTheContract) {
  // The port is chosen by the system at run time, so the Host and Origin values that depend on it
  // are built here.
  std::string own = hostPort();
  std::string port = std::to_string(port_);
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", "/api/call/Echo", "[1]", {}, 401},
      {"wrong token", "/api/call/Echo", "[1]", {{"X-Tingchao-Token", "0123"}}, 401},
      {"token with extra text",
       "/api/call/Echo",
       "[1]",
       {{"X-Tingchao-Token", std::string(kToken) + "0"}},
       401},
      {"unknown token before unknown method", "/api/call/Nope", "[]", {}, 401},
      {"unknown method", "/api/call/Nope", "[]", {{"X-Tingchao-Token", kToken}}, 404},
      {"lower-case method name", "/api/call/echo", "[1]", {{"X-Tingchao-Token", kToken}}, 404},
      {"other path", "/api/other", "[]", {{"X-Tingchao-Token", kToken}}, 404},
      {"object body", "/api/call/Echo", R"({"a":1})", {{"X-Tingchao-Token", kToken}}, 400},
      {"not JSON", "/api/call/Echo", "[1,", {{"X-Tingchao-Token", kToken}}, 400},
      {"empty body", "/api/call/Echo", "", {{"X-Tingchao-Token", kToken}}, 400},
      {"foreign host",
       "/api/call/Echo",
       "[1]",
       {{"X-Tingchao-Token", kToken}, {"Host", "evil.example:" + port}},
       403},
      {"own host name without port",
       "/api/call/Echo",
       "[1]",
       {{"X-Tingchao-Token", kToken}, {"Host", "127.0.0.1"}},
       403},
      {"other port",
       "/api/call/Echo",
       "[1]",
       {{"X-Tingchao-Token", kToken}, {"Host", "127.0.0.1:1"}},
       403},
      {"foreign origin",
       "/api/call/Echo",
       "[1]",
       {{"X-Tingchao-Token", kToken}, {"Origin", "http://evil.example"}},
       403},
      {"opaque origin",
       "/api/call/Echo",
       "[1]",
       {{"X-Tingchao-Token", kToken}, {"Origin", "null"}},
       403},
      {"https origin",
       "/api/call/Echo",
       "[1]",
       {{"X-Tingchao-Token", kToken}, {"Origin", "https://" + own}},
       403},
      {"origin of a look-alike host",
       "/api/call/Echo",
       "[1]",
       {{"X-Tingchao-Token", kToken}, {"Origin", "http://" + own + ".evil.example"}},
       403},
      {"own origin",
       "/api/call/Echo",
       "[1]",
       {{"X-Tingchao-Token", kToken}, {"Origin", "http://" + own}},
       200},
      {"localhost origin and host",
       "/api/call/Echo",
       "[1]",
       {{"X-Tingchao-Token", kToken},
        {"Host", "localhost:" + port},
        {"Origin", "http://localhost:" + port}},
       200},
  };
  for (const auto& c : cases) {
    auto res = post(c.path, c.body, c.headers);
    // An empty result means that the exchange itself failed; stopping here keeps the lines below
    // from dereferencing it.
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    auto body = parseJson(res->body);
    ASSERT_TRUE(body.ok()) << c.name << ": " << res->body;
    // A refusal must be JSON with an error text and no result, so a client can read every answer
    // in the same way.
    if (c.status != 200) {
      EXPECT_TRUE((*body)["error"].is_string()) << c.name;
      EXPECT_FALSE(body->contains("result")) << c.name;
    }
  }
}

TEST_F(HeadlessServerTest, ServesOnlyThePageWithItsProxyScript) {
  auto c = client();
  auto index = c.Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index->get_header_value("Referrer-Policy"), "no-referrer");
  // The proxy is defined before the page's own script runs, and the page
  // carries no token: it reads the token from its own address.
  size_t proxy = index->body.find("Object.defineProperty(window, \"Desktop\"");
  // The page's script reference marks the position that the proxy must precede.
  size_t page = index->body.find("/assets/app.js");
  ASSERT_NE(proxy, std::string::npos);
  EXPECT_LT(index->body.find("<HEAD>"), proxy);
  EXPECT_LT(proxy, page);
  // Any local program could fetch the page without a token, so the token must not appear in it.
  EXPECT_EQ(index->body.find(kToken), std::string::npos);
  EXPECT_EQ(c.Get("/index.html")->body, index->body);

  auto script = c.Get("/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->body, "run();");
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  // Echo is a bound method, but a GET is looked up among the files and never called, so its path
  // is a 404 like any unknown file.
  for (const char* path :
       {"/missing.js", "/assets/../index.html.bak", "/api/call/Echo", "/etc/passwd"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
  // Carries the right token and a valid body, so the 405 can come only from the method.
  auto put = c.Put("/api/call/Echo", httplib::Headers{{"X-Tingchao-Token", kToken}}, "[1]",
                   "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);

  // The Host check covers the page as well as the calls, even though files need no token.
  auto foreign = c.Get("/", httplib::Headers{{"Host", "evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

TEST_F(HeadlessServerTest, RunsCallsSideBySide) {
  // Each call waits inside the back end until the other has arrived; on a
  // single thread the first would time out.
  Result<Json> answers[2] = {Json(), Json()};
  // Each thread writes its own element of answers, and the join comes before either is read, so no
  // lock is needed. A failed request stores a null value, which does not match the expected reply.
  std::thread other([&] {
    auto res = post("/api/call/Meet", "[]");
    answers[1] = res ? *parseJson(res->body) : Json();
  });
  auto res = post("/api/call/Meet", "[]");
  answers[0] = res ? *parseJson(res->body) : Json();
  other.join();
  for (const auto& a : answers) EXPECT_EQ(*a, *parseJson(R"({"result":true})"));
}

// The fixture's token is plain hex and is not changed by escaping, so the expected address is a
// simple concatenation.
TEST_F(HeadlessServerTest, UrlCarriesPortAndToken) {
  EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + kToken);
}

// stop() leaves its mark even though the server never started, and serve() then returns success
// without waiting. If it waited, this test would hang, as nothing else would wake it.
TEST(HeadlessServer, StopBeforeServeReturnsAtOnce) {
  Bridge bridge;
  HeadlessOptions options;
  options.token = "t";
  HeadlessServer server(bridge, options);
  ASSERT_TRUE(server.bind().ok());
  server.stop();
  EXPECT_TRUE(server.serve().ok());
}

// The default options have an empty token. bind() refuses that before it opens a socket, and
// serve() then fails because nothing is bound.
TEST(HeadlessServer, RefusesToServeWithoutToken) {
  Bridge bridge;
  HeadlessServer server(bridge, HeadlessOptions{});
  EXPECT_FALSE(server.bind().ok());
  EXPECT_FALSE(server.serve().ok());
}

// A token set by the caller may hold characters with a meaning in a query: the space becomes "+"
// and "&" becomes "%26", so the value is not cut at the "&".
TEST(HeadlessServer, UrlEscapesAFixedToken) {
  Bridge bridge;
  HeadlessOptions options;
  options.token = "a b&c";
  HeadlessServer server(bridge, options);
  ASSERT_TRUE(server.bind().ok());
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/?token=a+b%26c");
}

TEST(ListenAddress, AcceptsLoopbackOnly) {
  struct Case {
    const char* text;
    bool ok;
    int port;
  } cases[] = {
      {"127.0.0.1:0", true, 0},         {"127.0.0.1:8080", true, 8080},
      {"localhost:65535", true, 65535}, {"0.0.0.0:8080", false, 0},
      {"192.168.1.2:80", false, 0},     {"[::1]:80", false, 0},
      {"127.0.0.2:80", false, 0},       {":8080", false, 0},
      {"127.0.0.1", false, 0},          {"127.0.0.1:", false, 0},
      {"127.0.0.1:65536", false, 0},    {"127.0.0.1:-1", false, 0},
      {"127.0.0.1:80x", false, 0},      {"127.0.0.1:0080", true, 80},
  };
  for (const auto& c : cases) {
    auto r = parseListenAddress(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (r.ok()) {
      // Holds for the "localhost" row as well, because the parsed address keeps its default host.
      EXPECT_EQ(r->host, "127.0.0.1") << c.text;
      EXPECT_EQ(r->port, c.port) << c.text;
    } else {
      EXPECT_TRUE(is(r.error(), errListenAddress)) << c.text;
    }
  }
}

// Each token comes from 16 random bytes, so two equal ones are too unlikely to make the last check
// fail by chance.
TEST(Token, IsRandomHex) {
  auto a = newToken();
  auto b = newToken();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

// The last row gives its lengths explicitly because a plain literal would end at the zero byte.
// Both texts would then be "a" and compare equal; with length 3 the comparison must reach the
// differing third byte.
TEST(Token, ConstantTimeEqual) {
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"abc", "abc", true},  {"", "", true},
      {"abc", "abd", false}, {"abc", "ab", false},
      {"ab", "abc", false},  {"", "a", false},
      {"abc", "ABC", false}, {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(constantTimeEqual(c.a, c.b), c.want) << c.a << "|" << c.b;
}

}  // namespace
}  // namespace tingchao
