/*
 * Runs HttpClient::send() against a real httplib server on the loopback interface and checks what
 * comes back: bodies, headers, error kinds and how soon a stuck transfer ends. A test usually
 * builds a LoopbackServer, registers its routes, then sends from the test thread while the
 * handlers run on the server's threads. Routes that call holdSilent() stand for a server that
 * stops talking; they stay blocked until the server object is destroyed or ten seconds pass, far
 * longer than the cancellations and time-outs under test. The last test instead reads its verdict
 * from a child process.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "tests/support/child_process.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

// A loopback server whose handlers may stay silent until the test ends.
class LoopbackServer {
 public:
  // Binding comes before the thread starts, so port_ is set by the time url() is used.
  // listen_after_bind() blocks until stop(), hence the thread of its own.
  LoopbackServer() {
    // Raised so that the server does not close a kept-alive connection by itself in the middle of
    // the connection-reuse test.
    server.set_keep_alive_max_count(1000);
    server.set_tcp_nodelay(true);
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The order matters: the listening thread finishes once its handlers have returned, so without
  // release() first the join would wait for a silent handler's ten seconds to run out.
  ~LoopbackServer() {
    release();
    server.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Blocks a handler until release() or ten seconds.
  void holdSilent() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return released_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

  // Tests add routes here while the listener already runs, so a route must be in place before the
  // first request for it.
  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_ and never set back to false: after release(), a later holdSilent() returns at
  // once.
  bool released_ = false;
};

// The method stays at HttpRequest's default, "GET", until a caller changes it.
HttpRequest get(const std::string& url, HttpHeaders headers = {}) {
  HttpRequest r;
  r.url = url;
  r.headers = std::move(headers);
  return r;
}

TEST(HttpClient, RedirectsFollowedOrTakenAsTheAnswer) {
  LoopbackServer s;
  s.server.Get(
      "/a", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/b", 302); });
  s.server.Get("/b", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("at b", "text/plain");
  });

  HttpClient follow;
  auto r = follow.send(Context::background(), get(s.url("/a")));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "at b");
  // The Location sent was the relative "/b"; finalUrl must be the full address it resolves to.
  EXPECT_EQ(r->finalUrl, s.url("/b"));
  EXPECT_EQ(r->statusLine(), "200 OK");

  HttpClient stay({.followRedirects = false});
  auto raw = stay.send(Context::background(), get(s.url("/a")));
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ(raw->status, 302);
  // The lower-case name also checks that the header lookup ignores case.
  EXPECT_EQ(raw->header("location"), "/b");
  EXPECT_EQ(raw->finalUrl, s.url("/a"));
}

TEST(HttpClient, CookieJarKeepsCookiesAcrossRedirectsAndRequests) {
  LoopbackServer s;
  s.server.Get("/set", [](const httplib::Request&, httplib::Response& res) {
    // The cookie is set on the redirect answer itself, so the jar must take it in before the next
    // hop of the same send().
    res.set_header("Set-Cookie", "sid=abc; Path=/");
    res.set_redirect("/echo", 302);
  });
  s.server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });

  HttpClient jar({.cookies = true});
  auto first = jar.send(Context::background(), get(s.url("/set")));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->body, "sid=abc");  // the hop after the redirect carries it
  auto second = jar.send(Context::background(), get(s.url("/echo")));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "sid=abc");

  HttpClient noJar;
  auto plain = noJar.send(Context::background(), get(s.url("/set")));
  ASSERT_TRUE(plain);
  // Without a jar the cookie is dropped even between the two hops of one request; the handler then
  // finds no Cookie header and echoes an empty string.
  EXPECT_EQ(plain->body, "");
  // A separate client has a jar of its own.
  HttpClient otherJar({.cookies = true});
  EXPECT_EQ(otherJar.send(Context::background(), get(s.url("/echo")))->body, "");
}

TEST(HttpClient, HeadersAndBodyAreSentAsGiven) {
  LoopbackServer s;
  s.server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    std::string seen = req.get_header_value("X-One") + "|" + req.get_header_value("Accept") + "|" +
                       req.get_header_value("Content-Type") + "|" + req.body;
    res.set_content(seen, "text/plain");
  });
  HttpClient client;
  HttpRequest r;
  r.method = "POST";
  r.url = s.url("/echo");
  r.headers = {{"X-One", "1"}, {"Accept", "application/json"}, {"Content-Type", "text/json"}};
  r.body = R"({"a":1})";
  auto res = client.send(Context::background(), r);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, R"(1|application/json|text/json|{"a":1})");
}

TEST(HttpClient, EachRequestUsesItsOwnMethodAndBody) {
  LoopbackServer s;
  // Filled on the server's threads without a lock. This relies on the handler appending before it
  // answers and on the requests running strictly one after another.
  std::vector<std::string> seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    seen.push_back(req.method + " " + req.body);
    res.set_content("x", "text/plain");
  };
  // httplib also routes HEAD requests to Get handlers, which is how "HEAD " gets recorded.
  s.server.Get("/m", record);
  s.server.Post("/m", record);
  s.server.Put("/m", record);
  // One client for the whole sequence, because the test is about settings of one request leaking
  // into the next.
  HttpClient client({.cookies = true});
  // The order provokes leftovers: GET after POST must not resend "one", PUT after HEAD must get
  // its answer's body again, and the final empty POST must not repeat "two".
  for (auto [method, body] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "one"}, {"GET", ""}, {"HEAD", ""}, {"PUT", "two"}, {"GET", ""}, {"POST", ""}}) {
    HttpRequest r = get(s.url("/m"));
    r.method = method;
    r.body = body;
    auto res = client.send(Context::background(), r);
    ASSERT_TRUE(res) << method << ": " << res.error().message();
    EXPECT_EQ(res->body, method == "HEAD" ? "" : "x") << method;
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"POST one", "GET ", "HEAD ", "PUT two", "GET ", "POST "}));
}

TEST(HttpClient, BodyLimitAgainstDeclaredAndActualLength) {
  LoopbackServer s;
  s.server.Get("/fixed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2000, 'x'), "application/octet-stream");
  });
  s.server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    // No Content-Length is sent here, so the limit can act on the received bytes alone: 4 pieces
    // of 500 make 2000, and the total passes 1000 within the third piece. "/fixed" declares its
    // 2000 up front.
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t, httplib::DataSink& sink) {
                                       std::string piece(500, 'y');
                                       for (int i = 0; i < 4; ++i) sink.write(piece.data(), 500);
                                       sink.done();
                                       return true;
                                     });
  });

  HttpClient small({.maxBodyBytes = 1000});
  for (const char* path : {"/fixed", "/chunked"}) {
    auto r = small.send(Context::background(), get(s.url(path)));
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(is(r.error(), errBodyTooLarge)) << r.error().message();
  }
  // The limit is inclusive: a body of exactly maxBodyBytes is accepted.
  HttpClient exact({.maxBodyBytes = 2000});
  for (const char* path : {"/fixed", "/chunked"}) {
    auto r = exact.send(Context::background(), get(s.url(path)));
    ASSERT_TRUE(r) << path << ": " << r.error().message();
    EXPECT_EQ(r->body.size(), 2000u);
  }
}

TEST(HttpClient, CancelFreesASilentTransferPromptly) {
  LoopbackServer s;
  s.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    s.holdSilent();
    res.set_content("late", "text/plain");
  });
  // Both this time-out and the handler's ten seconds lie far beyond the 100 ms after which the
  // cancel comes, so neither can end the transfer first.
  HttpClient client({.timeout = 30s});
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::chrono::steady_clock::time_point cancelledAt;
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    // Taken before cancel(), so the measured span includes the cancelling itself.
    cancelledAt = std::chrono::steady_clock::now();
    cancel();
  });
  auto r = client.send(ctx, get(s.url("/silent")));
  auto returnedAt = std::chrono::steady_clock::now();
  // The join must come before cancelledAt is read below, as the other thread writes it.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), errCanceled)) << r.error().message();
  EXPECT_TRUE(startsWith(r.error().message(), "GET " + s.url("/silent") + ": "));
  // libcurl's progress callback alone would take about a second; the wake-up
  // ends the wait at once. The bound is loose only to absorb a busy machine.
  EXPECT_LT(returnedAt - cancelledAt, 300ms);

  // An already cancelled context sends nothing.
  auto again = client.send(ctx, get(s.url("/silent")));
  EXPECT_TRUE(is(again.error(), errCanceled));
}

TEST(HttpClient, TimeoutAndDeadlineBoundTheWholeRequest) {
  LoopbackServer s;
  s.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    s.holdSilent();
    res.set_content("late", "text/plain");
  });
  // Headers, then a body that stalls half-way.
  s.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // Declares 100 bytes but delivers 10: the first call, at offset 0, writes them and the next
    // one blocks. The client has the headers and part of the body by then, so the time-out must
    // cover the body too.
    res.set_content_provider(100, "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(std::string(10, 'z').data(), 10);
                               s.holdSilent();
                               return false;
                             });
  });

  HttpClient quick({.timeout = 200ms});
  for (const char* path : {"/silent", "/stall"}) {
    auto r = quick.send(Context::background(), get(s.url(path)));
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(is(r.error(), errTimeout)) << r.error().message();
    EXPECT_TRUE(startsWith(r.error().message(), "GET " + s.url(path) + ": ")) << path;
  }

  // With 30 s of its own, the client leaves the context's 200 ms to expire first; the error kind
  // then tells the context's deadline from the client's time-out.
  HttpClient patient({.timeout = 30s});
  auto [ctx, cancel] = Context::withTimeout(Context::background(), Clock::system(), 200ms);
  auto r = patient.send(ctx, get(s.url("/silent")));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), errDeadlineExceeded)) << r.error().message();

  // This deadline is 5 s on a clock that moves by advance() alone. The jump of 6 s passes it after
  // about 100 ms of real time, so send() has to follow the context's clock rather than the
  // system's.
  ManualClock manual;
  auto [mctx, mcancel] = Context::withTimeout(Context::background(), manual, 5s);
  std::thread mover([&] {
    std::this_thread::sleep_for(100ms);
    manual.advance(6s);
  });
  auto m = patient.send(mctx, get(s.url("/silent")));
  mover.join();
  ASSERT_FALSE(m);
  EXPECT_TRUE(is(m.error(), errDeadlineExceeded)) << m.error().message();
}

TEST(HttpClient, TransportErrorNamesMethodAndAddress) {
  HttpClient client({.timeout = 5s});
  // Nothing listens on port 1 of the loopback interface.
  auto r = client.send(Context::background(), get("http://127.0.0.1:1/shop"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(startsWith(r.error().message(), "GET http://127.0.0.1:1/shop: "))
      << r.error().message();
  // Something must follow the prefix, namely the text of the cause.
  EXPECT_GT(r.error().message().size(), std::string("GET http://127.0.0.1:1/shop: ").size());

  // The file normally exists on Linux, so the failure shows that the scheme is refused, not that
  // the file is missing.
  auto bad = client.send(Context::background(), get("file:///etc/passwd"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(startsWith(bad.error().message(), "GET file:///etc/passwd: "));
}

TEST(HttpClient, ConsecutiveRequestsReuseOneConnection) {
  LoopbackServer s;
  s.server.Get("/r", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  HttpClient client({.cookies = true});
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(client.send(Context::background(), get(s.url("/r"))));
  // The first request opens the connection and the other nine must reuse it.
  EXPECT_EQ(client.connectionsOpened(), 1);
}

TEST(HttpClient, StreamingSeesTheFinalHeadBeforeItsBody) {
  LoopbackServer s;
  s.server.Get("/start", [](const httplib::Request&, httplib::Response& res) {
    // The redirect has a body of its own, 13 bytes. Were it passed to onData, the count below
    // would be 100013 instead of 100000.
    res.set_content("redirect body", "text/plain");
    res.set_redirect("/file", 301);
  });
  s.server.Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'q'), "application/octet-stream");
  });
  HttpClient client;
  std::vector<std::string> events;
  size_t bytes = 0;
  HttpStreamHandlers h;
  h.onHead = [&](const HttpResponse& head) -> Status {
    events.push_back("head " + std::to_string(head.status) + " " + head.finalUrl);
    EXPECT_EQ(head.declaredLength, 100000);
    return {};
  };
  h.onData = [&](std::string_view chunk) -> Status {
    // How many pieces the body arrives in is not fixed, so a run of them is recorded as a single
    // "data".
    if (events.back() != "data") events.push_back("data");
    bytes += chunk.size();
    return {};
  };
  auto r = client.send(Context::background(), get(s.url("/start")), h);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(bytes, 100000u);
  EXPECT_EQ(events, (std::vector<std::string>{"head 200 " + s.url("/file"), "data"}));

  // An error of the caller's own kind stops the transfer and comes back as is.
  static constexpr ErrorKind errEnough{"enough"};
  // onHead is left unset: a caller may supply one hook without the other.
  HttpStreamHandlers stop;
  stop.onData = [](std::string_view) -> Status { return Error(errEnough, "enough"); };
  auto stopped = client.send(Context::background(), get(s.url("/file")), stop);
  ASSERT_FALSE(stopped);
  // Kinds are compared by address, which is why errEnough is a static object.
  EXPECT_EQ(stopped.error().kind(), &errEnough);
}

// Cancelling a request whose name lookup never ends: send() comes back while
// the name server still keeps the query unanswered, instead of waiting for
// the lookup (libcurl's resolver thread) to finish. The probe runs a silent
// name server in namespaces of its own (dns_stall_probe.cpp).
TEST(HttpClient, CancelDuringANameLookupThatNeverEndsReturnsAtOnce) {
  support::ChildProcess probe({DNS_STALL_PROBE}, support::environmentWith());
  const std::string line = probe.readLine(60s);
  // rfind with position 0 can match at the start alone, so it is a prefix test. A machine that
  // does not allow the namespaces skips the test instead of failing it.
  if (line.rfind("cannot isolate: ", 0) == 0) GTEST_SKIP() << line;
  EXPECT_EQ(line.rfind("returned before the answer: ", 0), 0u) << line << probe.errors();
  // The return must be due to the cancellation, not to a lookup that failed early for another
  // reason.
  EXPECT_NE(line.find("context canceled"), std::string::npos) << line;
}

}  // namespace
}  // namespace tingchao
