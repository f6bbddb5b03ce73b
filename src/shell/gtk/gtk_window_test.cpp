// The window's bridge end to end, in a real WebKit view on a virtual display:
// a test page calls bound methods through the injected proxy and reports what
// it saw.
#include "shell/gtk/gtk_window.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "monitor/shell.h"
#include "shell/bridge.h"
#include "shell/gtk/drawing_env.h"
#include "tests/fakes/test_env.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

// A text that would run as script if answers were spliced into code.
constexpr const char* kTricky =
    "</script><script>window.injected=1</script>\"); window.injected = 2; (\"'`${1}`\\u2028";

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async () => {
  const out = {};
  const D = window.Desktop;
  try {
    out.hasProxy = typeof D === "object";
    out.thenIsUndefined = D.then === undefined;
    out.awaitGivesProxy = (await D) === D;
    out.echo = await D.Echo(TRICKY);
    out.nested = await D.Echo({ a: [1, "二", null, true], b: { c: 1.5 } });
    try { await D.Fail(); out.fail = "no error"; } catch (e) { out.fail = e.message; }
    try { await D.Nope(); out.unknown = "no error"; } catch (e) { out.unknown = e.message; }
    try { await D.Add(1); out.badArgs = "no error"; } catch (e) { out.badArgs = e.message; }
    out.meet = await Promise.all([D.Meet(), D.Meet()]);
    // Leaving the application's page is refused.
    const link = document.createElement("a");
    link.href = "http://127.0.0.1:9/";
    document.body.appendChild(link);
    link.click();
    window.open("http://127.0.0.1:9/");
    await new Promise((r) => setTimeout(r, 300));
    out.stayed = location.href;
    out.injected = window.injected === undefined ? "no" : "yes";
  } catch (e) {
    out.exception = String(e);
  }
  await D.Report(JSON.stringify(out));
})();
</script></body></html>)HTML";

const Asset* testAsset(std::string_view path) {
  static const std::string page = [] {
    // As a script literal inside the page: "</" would end the script element.
    std::string literal = dumpJson(Json(kTricky));
    for (size_t at = literal.find("</"); at != std::string::npos; at = literal.find("</", at)) {
      literal.replace(at, 2, "<\\/");
    }
    std::string p = kPage;
    p.replace(p.find("TRICKY"), 6, literal);
    return p;
  }();
  static const Asset index{"/index.html", "text/html; charset=utf-8", page};
  if (path == "/" || path == "/index.html") return &index;
  return nullptr;
}

// Starts Xvfb on a free display for the tests when there is no display.
class VirtualDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("DISPLAY") != nullptr || access("/usr/bin/Xvfb", X_OK) != 0) return;
    std::string number;
    pid_ = support::spawnReportingLine(
        {"/usr/bin/Xvfb", "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, "-displayfd", number);
    if (!number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  void TearDown() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

::testing::Environment* const display = ::testing::AddGlobalTestEnvironment(new VirtualDisplay);

class Rendezvous {
 public:
  bool arriveAndWait() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock, 10s, [&] { return arrived_ >= 2; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

TEST(GtkWindow, FailsWithoutADisplay) {
  // Checked in a child process (and first): GTK is initialised once per
  // process.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    Bridge bridge;
    bool startedUp = false;
    WindowHooks hooks;
    hooks.startup = [&](const Context&, Shell&) { startedUp = true; };
    Status s = runGtkWindow(WindowSettings{}, bridge, hooks);
    ::_exit(!s.ok() && !startedUp ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A desktop whose default browser is a script that writes down the address
// and the environment it was started with.
class FakeBrowser {
 public:
  FakeBrowser()
      : data_("XDG_DATA_HOME", dir_.str() + "/data"),
        config_("XDG_CONFIG_HOME", dir_.str() + "/config") {
    support::writeTextFile(
        dir_.str() + "/browser.sh",
        "#!/bin/sh\n"
        "{ env; echo \"OPENED=$1\"; } > \"$0.out.part\" && mv \"$0.out.part\" \"$0.out\"\n",
        0755);
    support::writeTextFile(dir_.str() + "/data/applications/test-browser.desktop",
                           "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" +
                               dir_.str() + "/browser.sh %u\nMimeType=x-scheme-handler/http;\n");
    support::writeTextFile(dir_.str() + "/config/mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n");
  }

  // The environment lines and the address, once the browser has started.
  std::string waitForLaunch() const {
    for (int i = 0; i < 200; ++i) {
      std::string out = support::readTextFile(dir_.str() + "/browser.sh.out");
      if (!out.empty()) return out;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

 private:
  support::TempDir dir_;
  fakes::ScopedEnv data_, config_;
};

bool hasLine(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(GtkWindow, PageCallsBoundMethodsThroughTheProxy) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display and no Xvfb";
  FakeBrowser browser;
  // A drawing setting of the user's own, which the browser must see too,
  // and the ones the window will add for itself, which it must not.
  fakes::ScopedEnv usersOwn("GDK_GL", "disable");
  std::vector<EnvSetting> added = drawingEnvironment(std::getenv, findRenderNodes());
  Status opened = Error("never asked");

  Bridge bridge;
  Rendezvous rendezvous;
  std::mutex mu;
  std::string report;
  Shell* shell = nullptr;
  Context appCtx;
  bridge.bind("Echo", [](const Json& v) { return v; });
  bridge.bind("Add", [](int a, int b) { return a + b; });
  bridge.bind("Fail", []() -> Status { return Error("请先暂停监控"); });
  bridge.bind("Meet", [&]() -> Result<bool> { return rendezvous.arriveAndWait(); });
  bridge.bind("Report", [&](const std::string& text) {
    opened = shell->openURL(appCtx, "http://127.0.0.1:9/bag");
    std::lock_guard lock(mu);
    report = text;
    shell->quit(appCtx);
  });

  WindowSettings settings;
  settings.findAsset = testAsset;
  // Its own instance whatever runs on a session bus.
  settings.applicationId = "";
  bool startedUp = false, shutDown = false;
  std::thread watchdog;
  std::mutex doneMu;
  std::condition_variable doneCv;
  bool done = false;
  WindowHooks hooks;
  hooks.startup = [&](const Context& ctx, Shell& s) {
    startedUp = true;
    shell = &s;
    appCtx = ctx;
    // A page that never reports still ends the window.
    watchdog = std::thread([&] {
      std::unique_lock lock(doneMu);
      if (!doneCv.wait_for(lock, 60s, [&] { return done; })) s.quit(ctx);
    });
  };
  hooks.shutdown = [&](const Context& ctx) {
    shutDown = true;
    EXPECT_TRUE(ctx.done());
  };
  Status s = runGtkWindow(settings, bridge, hooks);
  {
    std::lock_guard lock(doneMu);
    done = true;
  }
  doneCv.notify_all();
  watchdog.join();
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_TRUE(startedUp);
  EXPECT_TRUE(shutDown);

  std::lock_guard lock(mu);
  ASSERT_FALSE(report.empty()) << "the page never reported";
  // Compared without regard to key order.
  auto got = nlohmann::json::parse(report, nullptr, false);
  ASSERT_FALSE(got.is_discarded()) << report;
  nlohmann::json want = {
      {"hasProxy", true},
      {"thenIsUndefined", true},
      {"awaitGivesProxy", true},
      {"echo", kTricky},
      {"nested", nlohmann::json::parse(R"({"a":[1,"二",null,true],"b":{"c":1.5}})")},
      {"fail", "请先暂停监控"},
      {"unknown", "未知方法：Nope"},
      {"badArgs", "Add：需要 2 个参数，收到 1 个"},
      {"meet", nlohmann::json::array({true, true})},
      {"stayed", "tingchao://app/"},
      {"injected", "no"},
  };
  EXPECT_EQ(got, want) << got.dump(2);

  ASSERT_TRUE(opened.ok()) << opened.error().message();
  std::string launched = browser.waitForLaunch();
  ASSERT_FALSE(launched.empty()) << "the browser never started";
  EXPECT_TRUE(hasLine(launched, "OPENED=http://127.0.0.1:9/bag")) << launched;
  EXPECT_TRUE(hasLine(launched, "GDK_GL=disable")) << launched;
  EXPECT_FALSE(added.empty());
  for (const EnvSetting& e : added) EXPECT_FALSE(hasLine(launched, e.name + "=")) << launched;
}

}  // namespace
}  // namespace tingchao
