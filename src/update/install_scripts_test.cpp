// The install scripts, run for real with stand-in macOS tools, in folders
// whose names hold spaces, quotes and "$".
#include "update/install_scripts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/fakes/fake_mac_tools.h"
#include "tests/support/files.h"
#include "update/updater.h"

namespace tingchao {
namespace {

namespace fs = std::filesystem;
using support::readTextFile;

// Texts that must reach a program exactly as they are.
const char* const kAwkwardTexts[] = {
    "plain",
    "",
    "two words",
    "it's",
    "''",
    "\"double\"",
    "$HOME $(id) `id`",
    "back\\slash",
    "墨川听潮 2026.app",
    "line\nbreak",
    "*?[a]~",
};

TEST(ShellQuote, QuotesSingleQuotesTheStandardWay) {
  EXPECT_EQ(shellQuote("a'b"), "'a'\"'\"'b'");
  EXPECT_EQ(shellQuote(""), "''");
  EXPECT_EQ(shellQuote("a b"), "'a b'");
}

// A round trip through a real shell. printf '%s' adds no newline and leaves backslashes in its
// argument alone, so the output can be compared with the text byte for byte.
TEST(ShellQuote, TheShellReadsBackEveryText) {
  for (const char* text : kAwkwardTexts) {
    auto run = runTool("/bin/sh", {"-c", "printf '%s' " + shellQuote(text)});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->output, text);
  }
}

TEST(AppleScriptString, EscapesQuotesBackslashesAndControls) {
  // The \x01 stands last in the input because a C++ hex escape would take in any hex digits that
  // followed it.
  EXPECT_EQ(appleScriptString("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\x01\"");
  EXPECT_EQ(appleScriptString("墨川听潮 2026"), "\"墨川听潮 2026\"");
}

TEST(PrivilegedRetry, CarriesTheScriptPathThroughBothQuotings) {
  MacInstallTools tools;
  // The path's single quote first becomes '"'"' for the shell, and the AppleScript layer then puts
  // a backslash before both of those double quotes. The backslash in the path is doubled by the
  // second layer only, and $ passes through both unchanged.
  EXPECT_EQ(
      privilegedRetryScript(tools, "/tmp/it's \"x\" $y\\z/replace.sh"),
      R"(do shell script "/bin/sh '/tmp/it'\"'\"'s \"x\" $y\\z/replace.sh'" with administrator privileges)");
}

TEST(ReplaceScript, ProductionTextUsesTheSystemTools) {
  ReplaceScriptParams p{"/tmp/u/extracted/墨川听潮 2026.app",
                        "/Applications/墨川听潮 2026.app",
                        "/Applications/.墨川听潮 2026.app.backup-2.1.0",
                        "/Users/me/Library/Caches/Corvanto/Tingchao2/update.log",
                        4242,
                        "2.1.0"};
  std::string s = replaceScript(MacInstallTools{}, p);
  // rfind with position 0 can match only at the start, so this pins the first three lines and
  // their order.
  EXPECT_EQ(s.rfind("#!/bin/sh\nset -u\nSOURCE='/tmp/u/extracted/墨川听潮 2026.app'\n", 0), 0u);
  // Unquoted tool paths are expected: the default paths hold only characters that shellWord leaves
  // bare.
  for (const char* line : {"PID=4242\n", "exec >>\"$LOG\" 2>&1\n",
                           "while kill -0 \"$PID\" 2>/dev/null && [ \"$i\" -lt 200 ]; do\n",
                           "  sleep 0.2\n", "/bin/mv \"$TARGET\" \"$BACKUP\" || exit 1\n",
                           "if ! /usr/bin/ditto \"$SOURCE\" \"$TARGET\"; then\n",
                           "/usr/bin/xattr -cr \"$TARGET\" || true\n",
                           "if ! /usr/bin/codesign --verify --deep --strict \"$TARGET\"; then\n"}) {
    EXPECT_NE(s.find(line), std::string::npos) << line;
  }
  std::string l = launchScript(MacInstallTools{}, {"/tmp/u", "/Applications/墨川听潮 2026.app",
                                                   "/tmp/u/replace.sh", "/tmp/update.log"});
  EXPECT_NE(l.find("if /bin/sh \"$SCRIPT\"; then\n"), std::string::npos);
  // Three layers show here: the path quoted for the inner shell, the command escaped for
  // AppleScript, and the whole text quoted once more as the argument of -e. That last layer turns
  // each single quote around the path into '"'"'.
  EXPECT_NE(
      l.find(
          "elif /usr/bin/osascript -e 'do shell script \"/bin/sh '\"'\"'/tmp/u/replace.sh'\"'\"'\" "
          "with administrator privileges'; then\n"),
      std::string::npos)
      << l;
  EXPECT_NE(l.find("  /usr/bin/open \"$TARGET\"\n"), std::string::npos);
  EXPECT_NE(l.find("  /bin/rm -rf \"$ROOT\"\n"), std::string::npos);
}

// An installed bundle, an unpacked new one and both scripts, under a folder
// whose name holds spaces, quotes and "$".
struct ScriptBed {
  fakes::FakeMacTools fake;
  fakes::TempDir base;
  // Members are initialised in the order they are declared, and each path below is built from
  // earlier ones. Moving one above its source would read a string that is not constructed yet.
  std::string weird = base.str() + "/It's a \"dir\" with $HOME and `spaces`";
  std::string target = weird + "/Applications/" + kBundleName;
  std::string backup = weird + "/Applications/." + kBundleName + ".backup-2.1.0";
  std::string root = weird + "/tmp/tingchao-update-Ab3$x";
  std::string source = root + "/extracted/" + kBundleName;
  std::string log = weird + "/cache/Corvanto/Tingchao2/update.log";
  std::string replacePath = root + "/replace.sh";
  std::string launchPath = root + "/launch-update.sh";

  explicit ScriptBed(int pid, bool newSigned = true) {
    // The last words, "old" and "new", are the markers that targetHas looks for under Contents;
    // they tell which bundle is in place.
    fakes::writeBundle(target, kBundleIdentifier, "2.0.29", "old");
    fakes::writeBundle(source, kBundleIdentifier, "2.1.0", "new", newSigned);
    // The scripts' first redirection creates the log file but not its folder, and a shell whose
    // exec redirection fails stops there.
    fs::create_directories(fs::path(log).parent_path());
    MacInstallTools tools = fake.tools();
    support::writeTextFile(replacePath,
                           replaceScript(tools, {source, target, backup, log, pid, "2.1.0"}), 0700);
    support::writeTextFile(launchPath, launchScript(tools, {root, target, replacePath, log}), 0700);
  }

  int run(const std::string& script) {
    auto r = runTool("/bin/sh", {script});
    // -2 means the shell could not be run at all; the scripts themselves exit with 0 or 1.
    return r ? r->exitStatus : -2;
  }
  bool targetHas(const std::string& marker) const {
    return fs::exists(target + "/Contents/" + marker);
  }
};

// The path without trouble: the first run of replace.sh succeeds, so osascript is not called, the
// new bundle is opened once, and the update folder goes together with the scripts in it.
TEST(InstallScripts, SwapReopenAndCleanUp) {
  ScriptBed bed(fakes::endedProcessID());
  EXPECT_EQ(bed.run(bed.launchPath), 0) << readTextFile(bed.log);
  EXPECT_TRUE(bed.targetHas("new"));
  EXPECT_FALSE(bed.targetHas("old"));
  EXPECT_FALSE(fs::exists(bed.backup));
  EXPECT_FALSE(fs::exists(bed.root)) << "the update folder stays after a success";
  EXPECT_EQ(bed.fake.opened(), bed.target + "\n");
  EXPECT_EQ(bed.fake.calls().find("osascript"), std::string::npos);
  std::string log = readTextFile(bed.log);
  EXPECT_NE(log.find(" installing 2.1.0\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" installed 2.1.0\n"), std::string::npos) << log;
}

TEST(InstallScripts, LogIsAppendedAcrossRuns) {
  ScriptBed bed(fakes::endedProcessID());
  support::writeTextFile(bed.log, "earlier attempt\n");
  ASSERT_EQ(bed.run(bed.replacePath), 0);
  std::string log = readTextFile(bed.log);
  EXPECT_EQ(log.rfind("earlier attempt\n", 0), 0u) << log;
  // "YYYY-MM-DD HH:MM:SS installing 2.1.0"
  size_t at = log.find(" installing 2.1.0");
  ASSERT_NE(at, std::string::npos);
  // The earlier line is 16 characters long, so the match must be at 35: 35 - 16 = 19, which is 10
  // for the date, 1 for the space and 8 for the time.
  EXPECT_EQ(at - std::string("earlier attempt\n").size(), 19u) << log;
}

// A failure after the old bundle was moved aside puts it back; the privileged
// retry is refused, so the old application is reopened and the folder stays.
TEST(InstallScripts, FailedCopyOrSignatureRestoresTheOldBundle) {
  for (bool failCopy : {true, false}) {
    SCOPED_TRACE(failCopy ? "copy fails" : "signature refused");
    // Each round reaches one of the two restoring branches. In the first the bundle is signed and
    // only the copy fails; in the second the copy works and the signature is refused.
    ScriptBed bed(fakes::endedProcessID(), /*newSigned=*/failCopy);
    if (failCopy) bed.fake.setMarker("fail-copy");
    // Without this the launcher's second attempt could go through osascript; refusing it makes the
    // launcher end with 1.
    bed.fake.setMarker("refuse-admin");
    EXPECT_EQ(bed.run(bed.launchPath), 1);
    EXPECT_TRUE(bed.targetHas("old"));
    EXPECT_FALSE(bed.targetHas("new"));
    EXPECT_FALSE(fs::exists(bed.backup));
    EXPECT_TRUE(fs::exists(bed.root));
    EXPECT_TRUE(fs::exists(bed.source));
    EXPECT_EQ(bed.fake.opened(), bed.target + "\n");
    EXPECT_NE(bed.fake.calls().find("osascript"), std::string::npos);
    // The "installing" line does not contain this word, so the search finds only the message of a
    // finished swap.
    EXPECT_EQ(readTextFile(bed.log).find("installed"), std::string::npos);
  }
}

TEST(InstallScripts, ApplicationThatDoesNotExitChangesNothing) {
  // The test's own process is sure to be alive while the script runs, so the wait has to run out.
  ScriptBed bed(static_cast<int>(::getpid()));
  // The 200 waits of 0.2 s run at once with a "sleep" that returns at once.
  fakes::ScopedEnv path("PATH", bed.fake.quickSleepDir() + ":" + std::getenv("PATH"));
  EXPECT_EQ(bed.run(bed.replacePath), 1);
  EXPECT_TRUE(bed.targetHas("old"));
  EXPECT_FALSE(fs::exists(bed.backup));
  EXPECT_TRUE(fs::exists(bed.source));
  EXPECT_EQ(bed.fake.calls(), "");
  EXPECT_NE(readTextFile(bed.log).find("application did not exit\n"), std::string::npos);
}

// The failed first run puts the old bundle back before it exits, so the retry starts from the same
// state and can run the same script from the top.
TEST(InstallScripts, UnprivilegedFailureRunsThePrivilegedRetry) {
  ScriptBed bed(fakes::endedProcessID());
  bed.fake.setMarker("fail-copy-once");  // the first run fails, the retry succeeds
  EXPECT_EQ(bed.run(bed.launchPath), 0) << readTextFile(bed.log);
  auto args = bed.fake.osascriptArgs();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "-e");
  // These are the arguments after the launcher's shell has removed the outer quoting, so equality
  // shows that layer is undone exactly, even for this bed's path.
  EXPECT_EQ(args[1], privilegedRetryScript(bed.fake.tools(), bed.replacePath));
  EXPECT_TRUE(bed.targetHas("new"));
  EXPECT_FALSE(fs::exists(bed.backup));
  EXPECT_FALSE(fs::exists(bed.root));
  EXPECT_EQ(bed.fake.opened(), bed.target + "\n");
}

TEST(InstallScripts, RepairsARunThatStoppedHalfWay) {
  ScriptBed bed(fakes::endedProcessID());
  // The state between the two steps of a swap. The script first moves the backup back to the
  // target and then does the normal swap, which needs a target to move aside.
  fs::rename(bed.target, bed.backup);  // only the backup is left
  EXPECT_EQ(bed.run(bed.replacePath), 0);
  EXPECT_TRUE(bed.targetHas("new"));
  EXPECT_FALSE(fs::exists(bed.backup));
}

TEST(InstallScripts, StaleBackupIsReplaced) {
  ScriptBed bed(fakes::endedProcessID());
  // Here target and backup both exist. If the old backup were not removed first, mv would put the
  // installed bundle inside it.
  fakes::writeBundle(bed.backup, kBundleIdentifier, "1.0.0", "stale");
  EXPECT_EQ(bed.run(bed.replacePath), 0);
  EXPECT_TRUE(bed.targetHas("new"));
  EXPECT_FALSE(fs::exists(bed.backup));
}

}  // namespace
}  // namespace tingchao
