// The headless routes' decisions without a connection: the checks before the
// body, the calls and the files.
#include "shell/headless/headless_routes.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "shell/bridge.h"

namespace tingchao {
namespace {

// The call test derives its near misses from this value: one changes the case of the last digit,
// another adds a 33rd character, and both must fail.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Stands in for the embedded files. It compares whole strings, so another spelling of a path finds
// nothing, and "/" and "/index.html" give the same object. The assets are static because callers
// get pointers that must stay valid after the return.
const Asset* twoFiles(std::string_view path) {
  static const Asset index{"/index.html", "text/html; charset=utf-8",
                           "<html><head></head><body>page</body></html>"};
  static const Asset script{"/assets/app.js", "text/javascript", "run();"};
  if (path == "/" || path == "/index.html") return &index;
  if (path == "/assets/app.js") return &script;
  return nullptr;
}

// The bridge is declared before the routes, which keep a reference to it, so it is built first and
// destroyed last. Each test gets a fresh fixture, so a page built or a method bound in one test
// does not reach another.
class HeadlessRoutesTest : public ::testing::Test {
 protected:
  // The member initializers have already made the routes when this body binds Add. The port is
  // only a number for the Host and Origin checks to compare with; no socket is opened.
  HeadlessRoutesTest() {
    bridge.bind("Add", [this](int a, int b) {
      ++calls;
      return a + b;
    });
    routes.setPort(4567);
  }
  // Counts the runs of Add's body, so a call refused earlier, or one whose arguments do not
  // decode, leaves it unchanged.
  int calls = 0;
  Bridge bridge;
  HeadlessRoutes routes{bridge, kToken, twoFiles};
};

TEST_F(HeadlessRoutesTest, ScreensHostOriginMethodAndTokenBeforeTheBody) {
  const std::string own = "http://127.0.0.1:4567";
  const std::string evil = "http://evil.example";
  const std::string otherPort = "http://localhost:4568";
  const std::string https = "https://127.0.0.1:4567";
  const struct {
    const char* method;
    const char* path;
    const char* host;
    const std::string* origin;
    const char* token;
    int status;  // 0: goes on
  } cases[] = {
      {"GET", "/", "127.0.0.1:4567", nullptr, "", 0},
      {"HEAD", "/assets/app.js", "localhost:4567", nullptr, "", 0},
      {"POST", "/api/call/Add", "127.0.0.1:4567", &own, kToken, 0},
      {"POST", "/api/call/Add", "127.0.0.1:4567", nullptr, kToken, 0},
      {"GET", "/", "", nullptr, "", 403},
      {"GET", "/", "127.0.0.1", nullptr, "", 403},
      {"GET", "/", "127.0.0.1:45670", nullptr, "", 403},
      {"GET", "/", "evil.example:4567", nullptr, "", 403},
      {"POST", "/api/call/Add", "127.0.0.1:4567", &evil, kToken, 403},
      {"POST", "/api/call/Add", "127.0.0.1:4567", &otherPort, kToken, 403},
      {"POST", "/api/call/Add", "127.0.0.1:4567", &https, kToken, 403},
      // Host and Origin come before the token; the token before the name.
      {"POST", "/api/call/Add", "evil.example:4567", nullptr, "", 403},
      {"POST", "/api/call/Add", "127.0.0.1:4567", nullptr, "", 401},
      {"POST", "/api/call/Add", "127.0.0.1:4567", &own, "0123", 401},
      {"POST", "/api/call/Nope", "127.0.0.1:4567", nullptr, "", 401},
      {"POST", "/api/call/Nope", "127.0.0.1:4567", nullptr, kToken, 404},
      {"POST", "/api/call/", "127.0.0.1:4567", nullptr, kToken, 404},
      {"POST", "/index.html", "127.0.0.1:4567", nullptr, kToken, 404},
      {"PUT", "/api/call/Add", "127.0.0.1:4567", nullptr, kToken, 405},
      {"OPTIONS", "/", "127.0.0.1:4567", nullptr, "", 405},
  };
  for (const auto& c : cases) {
    auto answer = routes.screen(c.method, c.path, c.host, c.origin, c.token);
    // An empty optional means the request may go on and is compared as 0, the value the table uses
    // for that.
    EXPECT_EQ(answer ? answer->status : 0, c.status) << c.method << " " << c.path << " " << c.host;
  }
}

// Goes straight to call() without screen(), so the 401 and 404 rows show that call() checks the
// token and the name itself.
TEST_F(HeadlessRoutesTest, CallsRunOnlyWithTheTokenAndAnArrayBody) {
  const struct {
    const char* path;
    const char* token;
    const char* body;
    int status;
    const char* reply;  // "" when not checked
  } cases[] = {
      {"/api/call/Add", kToken, "[2,3]", 200, R"({"result":5})"},
      {"/api/call/Add", kToken, "[2]", 200, ""},  // the bridge's own error
      {"/api/call/Add", "", "[2,3]", 401, ""},
      {"/api/call/Add", "0123456789abcdef0123456789abcdeF", "[2,3]", 401, ""},
      {"/api/call/Add", "0123456789abcdef0123456789abcdef0", "[2,3]", 401, ""},
      {"/api/call/Nope", kToken, "[]", 404, ""},
      {"/api/call/Nope", "", "[]", 401, ""},  // no probing of names without the token
      {"/api/call/Add", kToken, R"({"a":1})", 400, ""},
      {"/api/call/Add", kToken, "[2,3", 400, ""},
      {"/api/call/", kToken, "[]", 404, ""},
      {"/other", kToken, "[]", 404, ""},
  };
  // Counts the 200 answers, which include errors reported by the bridge. "[2,3]" and "[2]" both
  // get 200, so this ends at 2 while Add itself has run once.
  int dispatched = 0;
  for (const auto& c : cases) {
    HeadlessAnswer a = routes.call(c.path, c.token, c.body);
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.token << " " << c.body;
    EXPECT_EQ(a.contentType, "application/json; charset=utf-8");
    if (*c.reply) {
      EXPECT_EQ(a.body, c.reply);
    }
    if (a.status != 200) {
      EXPECT_TRUE(parseJson(a.body)->contains("error")) << a.body;
    }
    if (a.status == 200) ++dispatched;
  }
  EXPECT_EQ(calls, 1);  // "[2]" fails in decoding, before the method runs
  EXPECT_EQ(dispatched, 2);
}

TEST_F(HeadlessRoutesTest, ThePageBindsTheNamesRegisteredBeforeItsFirstRequest) {
  // The methods are registered after the routes are made, as the program does.
  bridge.bind("Late", [] { return 1; });
  // This is the fixture's first request for the page, and the page text is built once, so Late has
  // to be bound before it. The copy keeps the text after the temporary answer is gone.
  std::string page(routes.asset("/").bytes());
  EXPECT_NE(page.find("TingchaoBridge.installHttp([\"Add\",\"Late\"]);"), std::string::npos)
      << page;
  EXPECT_LT(page.find("<head>"), page.find("<script>(() => {"));
}

TEST_F(HeadlessRoutesTest, ServesOnlyTheFilesAtTheirExactPaths) {
  HeadlessAnswer index = routes.asset("/");
  EXPECT_EQ(index.status, 200);
  // The index in twoFiles holds no such text, so finding it shows that the proxy script was added.
  EXPECT_NE(index.bytes().find("window, \"Desktop\""), std::string::npos);
  EXPECT_EQ(routes.asset("/index.html").bytes(), index.bytes());
  EXPECT_EQ(routes.asset("/assets/app.js").bytes(), "run();");
  // A file system would resolve several of these to a real file, such as "/assets/../index.html"
  // to "/index.html". Here each must miss, because paths are not normalized, case-folded or given
  // a missing slash before the lookup.
  for (const char* path :
       {"/assets/../index.html", "/assets/./app.js", "/assets//app.js", "/../assets/app.js",
        "/assets/app.js/", "/ASSETS/app.js", "assets/app.js", "/etc/passwd", ""}) {
    EXPECT_EQ(routes.asset(path).status, 404) << path;
  }
}

}  // namespace
}  // namespace tingchao
