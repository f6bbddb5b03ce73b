/*
 * Runs the headless shell against real child processes: a small script in a temporary directory
 * plays the opener and records its arguments in a file that the test polls for. Other cases swap
 * PATH or the diagnostic sink to reach the path without an opener, and check the fixed answers of
 * the unsupported calls. launchDetached and findExecutable are also tested directly.
 */
#include "shell/headless/headless_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/diag.h"
#include "base/files.h"
#include "tests/fakes/test_env.h"
#include "tests/support/files.h"

namespace tingchao {
namespace {

// A stand-in opener that writes each argument it gets on a line of its own.
std::string writeOpener(const fakes::TempDir& dir, const std::string& out) {
  std::string path = dir.str() + "/opener";
  // The script writes to a ".part" file and renames it, so waitForFile cannot read a half-written
  // result. The output path is pasted in unquoted and must hold no spaces or shell syntax.
  support::writeTextFile(path,
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + out +
                             ".part && mv " + out + ".part " + out + "\n",
                         0700);
  return path;
}

// The opener runs detached: wait for what it wrote.
std::string waitForFile(const std::string& path) {
  // 500 tries with 10 ms between them give the opener about five seconds; after that the
  // placeholder text makes the caller's comparison fail readably.
  for (int i = 0; i < 500; ++i) {
    if (auto text = readFile(path); text.ok()) return *text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "(nothing written)";
}

TEST(HeadlessShell, OpensWebAddressesWithTheOpenerAsOneArgument) {
  fakes::TempDir dir;
  std::string out = dir.str() + "/args";
  HeadlessShell shell(nullptr, writeOpener(dir, out));
  // Shell syntax in the address stays text: nothing but the opener runs.
  std::string url =
      "https://www.example.com/cn/shop/bag?x=1&y=$(touch " + dir.str() + "/pwned);z='a b'`id`";
  ASSERT_TRUE(shell.openURL(Context::background(), url).ok());
  // The script prints one line per argument, so an address split at the blank in 'a b' would show
  // up as an extra line.
  EXPECT_EQ(waitForFile(out), url + "\n");
  EXPECT_FALSE(readFile(dir.str() + "/pwned").ok());
}

TEST(HeadlessShell, RefusesAddressesThatAreNotWebPages) {
  fakes::TempDir dir;
  std::string out = dir.str() + "/args";
  HeadlessShell shell(nullptr, writeOpener(dir, out));
  for (const char* url : {"file:///etc/passwd", "--help", "javascript:alert(1)", "smb://host/share",
                          "", "httpx://example.com"}) {
    EXPECT_FALSE(shell.openURL(Context::background(), url).ok()) << url;
  }
  EXPECT_TRUE(shell.openURL(Context::background(), "HTTP://EXAMPLE.COM/").ok());
  // The scheme check ignores letter case, but the opener receives the address exactly as it was
  // given.
  EXPECT_EQ(waitForFile(out), "HTTP://EXAMPLE.COM/\n");
}

TEST(HeadlessShell, WithoutAnOpenerWritesOneDiagnosticLine) {
  // PATH has to be replaced before the shell is built, because the constructor is what looks up
  // xdg-open; later the test could start a real one.
  fakes::ScopedEnv path("PATH", "/nonexistent");
  std::vector<std::string> lines;
  DiagSink old = setDiagSink([&](std::string_view line) { lines.emplace_back(line); });
  HeadlessShell shell(nullptr);
  Status s = shell.openURL(Context::background(), "https://example.com/a");
  // The old sink goes back before the assertions, since ASSERT_EQ may return early and the lambda
  // refers to the local `lines`.
  setDiagSink(old);
  EXPECT_TRUE(s.ok());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("https://example.com/a"), std::string::npos);
}

TEST(HeadlessShell, HasNoDialogClipboardOrNotifications) {
  int quits = 0;
  HeadlessShell shell([&] { ++quits; });
  Context ctx = Context::background();
  auto dialog = shell.openFileDialog(ctx, OpenFileOptions{"导入", {{"旧版监控配置", "*.json"}}});
  ASSERT_FALSE(dialog.ok());
  EXPECT_EQ(dialog.error().message(), "无界面模式不支持文件对话框");
  auto clip = shell.setClipboardText(ctx, "x");
  ASSERT_FALSE(clip.ok());
  EXPECT_EQ(clip.error().message(), "无界面模式不支持剪贴板");

  auto authorized = shell.notificationAuthorized(ctx);
  ASSERT_TRUE(authorized.ok());
  EXPECT_FALSE(*authorized);
  EXPECT_TRUE(shell.initializeNotifications(ctx).ok());
  auto asked = shell.requestNotificationAuthorization(ctx);
  ASSERT_TRUE(asked.ok());
  EXPECT_FALSE(*asked);
  EXPECT_FALSE(shell.postNotification(ctx, Notification{"id", "有货提醒", "", "x"}).ok());

  shell.quit(ctx);
  EXPECT_EQ(quits, 1);
}

TEST(LaunchDetached, ReportsAProgramThatCannotRun) {
  fakes::TempDir dir;
  std::string notExecutable = dir.str() + "/plain";
  support::writeTextFile(notExecutable, "text");
  // Both forks succeed here, so the failure can reach the caller only as the errno that the
  // grandchild writes into the pipe.
  Status s = launchDetached(notExecutable, {notExecutable});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("Permission denied"), std::string::npos)
      << s.error().message();
}

TEST(FindExecutable, SearchesPath) {
  fakes::TempDir dir;
  std::string tool = dir.str() + "/tool";
  support::writeTextFile(tool, "#!/bin/sh\n", 0700);
  // The search has to get past a directory that does not exist and an empty entry before it
  // reaches the right one.
  fakes::ScopedEnv path("PATH", "/nonexistent::" + dir.str());
  EXPECT_EQ(findExecutable("tool"), tool);
  EXPECT_EQ(findExecutable("missing-tool"), "");
  // A name with a slash bypasses PATH and is only checked for being an executable file.
  EXPECT_EQ(findExecutable(tool), tool);
  EXPECT_EQ(findExecutable(dir.str() + "/missing"), "");
}

}  // namespace
}  // namespace tingchao
