// The shared test helpers themselves: programs run as child processes, the
// environment handed to them, the listening line and the file helpers.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/headless.h"

namespace tingchao::support {
namespace {

using namespace std::chrono_literals;

// Passes the test's own environment on unchanged; the script can use shell syntax such as
// redirections and traps.
ChildProcess shell(const std::string& script) {
  return ChildProcess({"/bin/sh", "-c", script}, environmentWith());
}

TEST(ChildProcess, ReadsLinesOutputAndErrorsAndTheExitStatus) {
  ChildProcess p = shell("echo one; echo two; echo three; echo oops >&2; printf tail; exit 3");
  EXPECT_EQ(p.readLine(), "one");
  EXPECT_EQ(p.wait(), 3);
  EXPECT_EQ(p.endSignal(), 0);
  // Output left unread at exit stays readable. Neither restOfOutput nor waitForLine consumes
  // anything: after both have looked ahead, readLine still returns "two" and then "three".
  EXPECT_EQ(p.restOfOutput(), "two\nthree\ntail");
  EXPECT_EQ(p.waitForLine("th", 1s), "three");
  EXPECT_EQ(p.readLine(), "two");
  EXPECT_EQ(p.readLine(), "three");
  // A last line without its newline is not a line; the output has ended.
  EXPECT_EQ(p.readLine(), "");
  EXPECT_EQ(p.restOfOutput(), "tail");
  // output() keeps the lines already read, while restOfOutput above holds just what follows the
  // last line taken.
  EXPECT_EQ(p.output(), "one\ntwo\nthree\ntail");
  EXPECT_EQ(p.errors(), "oops\n");
}

// The first script catches SIGTERM and exits by itself, so it has status 7 and no ending signal.
// The second is killed, which shows as status -1 plus the signal. A shell runs a trap only after
// its foreground command returns, hence the very short sleeps; exec puts sleep in the shell's own
// process, so the kill leaves no child behind.
TEST(ChildProcess, StopsWithASignalAndTellsWhichEndedIt) {
  struct Case {
    const char* script;
    int sig;
    int status;
    int endSignal;
  } cases[] = {
      {"trap 'exit 7' TERM; echo ready; while :; do sleep 0.01; done", SIGTERM, 7, 0},
      {"echo ready; exec sleep 60", SIGKILL, -1, SIGKILL},
  };
  for (const auto& c : cases) {
    ChildProcess p = shell(c.script);
    // Waiting for "ready" guarantees that the trap is installed before the signal is sent.
    ASSERT_EQ(p.readLine(), "ready") << c.script;
    EXPECT_EQ(p.stop(c.sig), c.status) << c.script;
    EXPECT_EQ(p.endSignal(), c.endSignal) << c.script;
    EXPECT_EQ(p.pid(), -1) << c.script;
  }
}

// True once `pid` has ended (gone, or a zombie nobody has reaped yet).
bool ended(const std::string& pid) {
  std::string stat = readTextFile("/proc/" + pid + "/stat");
  // The program name stands in parentheses and may itself contain spaces or parentheses, so the
  // last ")" is the one to trust: in "42 (sleep) Z 1" the state letter follows it. A vanished
  // process has no stat file, which reads as empty text and finds no parenthesis.
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

TEST(ChildProcess, AGroupOfItsOwnEndsWithAllItStarted) {
  std::string started;
  {
    // The sleep is a grandchild of the test, and the shell prints its pid through $!. The shell's
    // wait keeps the group alive until p goes out of scope, whose destructor must end both.
    ChildProcess p({"/bin/sh", "-c", "sleep 60 & echo $!; wait"}, environmentWith(),
                   {.captureErrors = true, .ownProcessGroup = true});
    started = p.readLine();
    ASSERT_FALSE(started.empty());
    ASSERT_FALSE(ended(started));
  }
  bool gone = false;
  // Signals take effect asynchronously, so the check is repeated for up to 100 times 20 ms, about
  // two seconds.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ended(started);
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << started;
}

TEST(ChildProcess, GetsExactlyTheEnvironmentGiven) {
  ::setenv("TINGCHAO_SUPPORT_KEEP", "kept", 1);
  ::setenv("TINGCHAO_SUPPORT_DROP", "dropped", 1);
  ::setenv("TINGCHAO_SUPPORT_SET", "old", 1);
  // The variables must be set before this table is built, because environmentWith reads the
  // environment at that point. The first row replaces one variable and drops another, the second
  // passes all three on, and the third bypasses environmentWith, so the two variables it does not
  // list print as empty.
  struct Case {
    std::vector<std::string> env;
    const char* seen;
  } cases[] = {
      {environmentWith({"TINGCHAO_SUPPORT_SET=new"}, {"TINGCHAO_SUPPORT_DROP"}), "kept,,new"},
      {environmentWith(), "kept,dropped,old"},
      {{"TINGCHAO_SUPPORT_SET=only"}, ",,only"},
  };
  for (const auto& c : cases) {
    ChildProcess p({"/bin/sh", "-c",
                    "echo \"$TINGCHAO_SUPPORT_KEEP,$TINGCHAO_SUPPORT_DROP,$TINGCHAO_SUPPORT_SET\""},
                   c.env);
    EXPECT_EQ(p.readLine(), c.seen);
  }
  ::unsetenv("TINGCHAO_SUPPORT_KEEP");
  ::unsetenv("TINGCHAO_SUPPORT_DROP");
  ::unsetenv("TINGCHAO_SUPPORT_SET");
}

// The rows show where the two readers differ: "8x" still gives listeningPort 8, yet parseListening
// refuses it, as it does a line with an empty token.
TEST(Listening, ReadsThePortAndToken) {
  struct Case {
    const char* line;
    int port;  // listeningPort
    bool parsed;
    int parsedPort;
    const char* token;
  } cases[] = {
      {"listening http://127.0.0.1:8123/?token=abc", 8123, true, 8123, "abc"},
      {"listening http://127.0.0.1:8123", 8123, false, 0, ""},
      {"listening http://127.0.0.1:8123/?token=", 8123, false, 0, ""},
      {"listening http://127.0.0.1:/?token=abc", 0, false, 0, ""},
      {"listening http://127.0.0.1:8x/?token=abc", 8, false, 0, ""},
      {"listening http://0.0.0.0:8123/?token=abc", 0, false, 0, ""},
      {"", 0, false, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listeningPort(c.line), c.port) << c.line;
    auto at = parseListening(c.line);
    // Stops the test on a mismatch, so the check below skips only lines that were meant to be
    // refused.
    ASSERT_EQ(at.has_value(), c.parsed) << c.line;
    if (at) {
      EXPECT_EQ(at->port, c.parsedPort) << c.line;
      EXPECT_EQ(at->token, c.token) << c.line;
    }
  }
}

TEST(Files, WritesWithTheModeAndReadsBackInAFolderThatGoes) {
  std::filesystem::path kept;
  {
    // The inner scope ends the folder's life before the last check, which uses the path copied to
    // kept.
    TempDir dir;
    kept = dir.path();
    const std::string path = dir.str() + "/a/b/tool";
    writeTextFile(path, "#!/bin/sh\n", 0700);
    EXPECT_EQ(readTextFile(path), "#!/bin/sh\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask strips the file-type bits from st_mode, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A shorter text over a longer one shows that the old content is cut off.
    writeTextFile(path, "x");
    EXPECT_EQ(readTextFile(path), "x");
    EXPECT_EQ(readTextFile(dir.str() + "/missing"), "");
    // A folder made read-only still goes.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace tingchao::support
