// The program as a user starts it: wrong command lines, the environment's
// folders and locale, and one back end per configuration folder.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/headless.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

// The environment of a run: this one without the variables that choose the
// language, the display, the folders and the token, plus `extra`.
std::vector<std::string> runEnv(const std::vector<std::string>& extra) {
  return support::environmentWith(
      extra,
      {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "DISPLAY", "WAYLAND_DISPLAY",
       "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME", "TINGCHAO_TOKEN"});
}

// `args` holds only what follows the program's name, so {"--version"} becomes the binary's path
// and then "--version". It is taken by value, which leaves the caller's list, such as a row of the
// case table, unchanged.
std::vector<std::string> withBinary(std::vector<std::string> args) {
  args.insert(args.begin(), TINGCHAO_BINARY);
  return args;
}

// Any failure of stat() reads as "not there", a path that may not be searched included. Symbolic
// links are followed, so a link to a missing target counts as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A display number that nothing serves.
std::string deadDisplay() {
  // A local X server for display n has its socket at /tmp/.X11-unix/Xn, so a number without that
  // file has no local server behind it. With X93 present and X94 absent, the result is ":94".
  for (int n = 93; n < 200; ++n) {
    if (!exists("/tmp/.X11-unix/X" + std::to_string(n))) return ":" + std::to_string(n);
  }
  return ":199";
}

TEST(CommandLine, ShortRunsAnswerInTheLocalesLanguageWithTheRightStatus) {
  support::TempDir home;
  const std::string en = "LANG=en_US.UTF-8", zh = "LANG=zh_CN.UTF-8";
  const std::string dead = deadDisplay();
  // One run of the program: its arguments, the variables set on top of the stripped environment,
  // and what must come out. Most command lines appear once per language, so that both the wording
  // and the choice of locale are checked.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char* out;       // in standard output ("" : nothing at all)
    std::string err;       // in standard error
    const char* notInErr;  // never in standard error
  } cases[] = {
      {{"--version"}, {en}, 0, "tingchao 2.0.29\n", "", nullptr},
      {{"--version", "extra"}, {en}, 2, "", "unexpected argument: extra", nullptr},
      {{"--version", "extra"}, {zh}, 2, "", "多余的参数：extra", nullptr},
      {{"--help"}, {en}, 0, "Usage:", "", nullptr},
      {{"--help"}, {zh}, 0, "用法：", "", nullptr},
      {{"--help", "me"}, {en}, 2, "", "unexpected argument: me", nullptr},
      {{"--bogus"}, {en}, 2, "", "unknown argument: --bogus", nullptr},
      {{"--bogus"}, {"LC_ALL=zh_CN.UTF-8", en}, 2, "", "未知参数：--bogus", nullptr},
      {{"--bogus"}, {"LC_ALL=C", zh}, 2, "", "unknown argument: --bogus", nullptr},
      {{"--headless", "--listen"}, {en}, 2, "", "--listen needs an address", "unknown argument"},
      {{"--headless", "--listen"}, {zh}, 2, "", "--listen 需要一个地址", "未知参数"},
      {{"--headless", "--listen", "0.0.0.0:1"}, {en}, 2, "", "loopback only", nullptr},
      {{"--headless", "--listen", "0.0.0.0:1"}, {zh}, 2, "", "只能在本机回环地址上监听", nullptr},
      {{"--headless", "--port"}, {en}, 2, "", "unknown argument: --port", nullptr},
      {{"query", "cn"}, {en}, 2, "", "an area, a store number", nullptr},
      {{"query", "cn", "R1", "P1", "--district"}, {zh}, 2, "", "--district 需要一个值", nullptr},
#ifdef TINGCHAO_HAVE_GUI
      {{},
       {en, "DISPLAY=" + dead},
       1,
       "",
       "cannot open the display (DISPLAY=" + dead,
       "set DISPLAY"},
      {{}, {zh, "DISPLAY=" + dead}, 1, "", "无法连接图形显示（DISPLAY=" + dead, "请设置 DISPLAY"},
      {{}, {en}, 1, "", "no display: set DISPLAY or WAYLAND_DISPLAY", nullptr},
      {{}, {zh}, 1, "", "没有图形显示：请设置 DISPLAY 或 WAYLAND_DISPLAY", nullptr},
#endif
  };
  for (const Case& c : cases) {
    std::string what = "tingchao";
    // The label repeats the arguments and the variables, because the cases share the assertions
    // below and a failure would not show which one it came from.
    for (const auto& a : c.args) what += " " + a;
    for (const auto& e : c.env) what += " [" + e + "]";
    std::vector<std::string> env = c.env;
    // runEnv() drops the real HOME, so each case gets the temporary one and cannot reach the
    // user's own configuration.
    env.push_back("HOME=" + home.str());
    support::ChildProcess run(withBinary(c.args), runEnv(env));
    EXPECT_EQ(run.wait(), c.status) << what;
    const std::string out = run.restOfOutput(), err = run.errors();
    // An empty `out` is a strict check that nothing was printed, while other values need only
    // occur somewhere in the output. "Usage:" therefore matches whatever text follows it.
    if (*c.out == '\0') {
      EXPECT_EQ(out, "") << what;
    } else {
      EXPECT_NE(out.find(c.out), std::string::npos) << what << "\n" << out;
    }
    // An empty `err` is found at position 0 of every string, so the cases that succeed put no
    // condition on standard error here.
    EXPECT_NE(err.find(c.err), std::string::npos) << what << "\n" << err;
    // Guards against two complaints about one mistake, or the wrong one of two: a missing value
    // for --listen must not also be reported as an unknown argument.
    if (c.notInErr != nullptr) {
      EXPECT_EQ(err.find(c.notInErr), std::string::npos) << what << err;
    }
  }
}

// A headless run in `env`; its bridge once it listens.
struct Headless {
  support::ChildProcess run;
  std::optional<support::Listening> listening;
  explicit Headless(const std::vector<std::string>& env)
      : run(withBinary({"--headless", "--listen", "127.0.0.1:0"}), runEnv(env)) {
    // The run listens on port 0, so the system picks the port and the printed address is the only
    // place to learn it. `listening` stays empty when the line cannot be parsed, and the tests
    // check it before they use the port.
    listening = support::parseListening(run.waitForLine("listening ", 20s));
  }
};

TEST(CommandLine, WithoutAHomeFolderTheBackEndRunsAndSaysSettingsWillNotBeSaved) {
  for (const auto& [lang, says] : {std::pair{"LANG=C.UTF-8", "no configuration folder"},
                                   std::pair{"LANG=zh_CN.UTF-8", "找不到配置目录"}}) {
    // Neither HOME nor XDG_CONFIG_HOME is set, as runEnv() removes both. The fixed token lets the
    // bridge log in without reading one from the printed address.
    Headless app({lang, "TINGCHAO_TOKEN=t"});
    ASSERT_TRUE(app.listening) << app.run.errors();
    support::Bridge bridge(app.listening->port, "t");
    // The back end serves calls as usual, but a save has nowhere to go and must answer with an
    // error instead of seeming to succeed.
    Json saved = bridge.call("SaveBark", R"(["https://api.day.app/key/"])");
    EXPECT_TRUE(saved.contains("error")) << dumpJson(saved);
    // SIGTERM is the normal way to end a headless run, so an orderly stop gives status 0.
    EXPECT_EQ(app.run.stop(SIGTERM), 0);
    EXPECT_NE(app.run.errors().find(says), std::string::npos) << app.run.errors();
  }
}

TEST(CommandLine, ARelativeConfigurationFolderIsIgnored) {
  support::TempDir home, cwdCheck;
  // The process id makes the name unique to this run, so a folder left by an earlier run is
  // unlikely to upset the check at the end.
  const std::string relative = "relative-config-" + std::to_string(::getpid());
  Headless app({"HOME=" + home.str(), "XDG_CONFIG_HOME=" + relative, "TINGCHAO_TOKEN=t"});
  ASSERT_TRUE(app.listening) << app.run.errors();
  support::Bridge bridge(app.listening->port, "t");
  Json saved = bridge.call("SaveBark", R"(["https://api.day.app/key/"])");
  EXPECT_FALSE(saved.contains("error")) << dumpJson(saved);
  EXPECT_EQ(app.run.stop(SIGTERM), 0) << app.run.errors();
  // With the relative value ignored, the folder falls back to .config under HOME, and the
  // successful save above must have landed there.
  EXPECT_TRUE(exists(home.str() + "/.config/Corvanto/Tingchao2/settings.json"));
  // The relative name is looked up from the test's own working folder.
  EXPECT_FALSE(exists(relative)) << "created a folder relative to the working folder";
}

TEST(CommandLine, ASecondBackEndOnTheSameConfigurationFolderIsRefused) {
  support::TempDir home, other;
  const std::string config = "XDG_CONFIG_HOME=" + home.str() + "/config";
  // This run stays alive through the loop below, because its hold on the folder is what the later
  // starts must run into.
  Headless first({"HOME=" + home.str(), config, "LANG=C"});
  ASSERT_TRUE(first.listening) << first.run.errors();

  for (const auto& [lang, says] :
       {std::pair{"LANG=C", "is already running on the configuration folder"},
        std::pair{"LANG=zh_CN.UTF-8", "正在使用配置目录"}}) {
    // The same HOME and XDG_CONFIG_HOME lead to the same folder. Port 0 rules out a clash of ports
    // as the reason for the refusal.
    support::ChildProcess second(withBinary({"--headless", "--listen", "127.0.0.1:0"}),
                                 runEnv({"HOME=" + home.str(), config, lang}));
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.restOfOutput(), "") << "it never listened";
    const std::string err = second.errors();
    EXPECT_NE(err.find(says), std::string::npos) << err;
    // The message has to name the process that holds the folder and the folder itself, so that the
    // user can find the other run.
    EXPECT_NE(err.find(std::to_string(first.run.pid())), std::string::npos) << err;
    EXPECT_NE(err.find(home.str() + "/config/Corvanto/Tingchao2"), std::string::npos) << err;
  }

  // Another folder is another instance; the first one's end frees its folder.
  Headless elsewhere({"HOME=" + other.str()});
  EXPECT_TRUE(elsewhere.listening) << elsewhere.run.errors();
  EXPECT_EQ(elsewhere.run.stop(SIGTERM), 0);
  EXPECT_EQ(first.run.stop(SIGTERM), 0);
  // Started only after the first run has ended, this one succeeds only if the folder was given up.
  Headless again({"HOME=" + home.str(), config});
  EXPECT_TRUE(again.listening) << again.run.errors();
  EXPECT_EQ(again.run.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace tingchao
