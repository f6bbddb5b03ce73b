// The Shell of headless mode: no window, no dialogs, no clipboard, no
// notifications. Web pages go to the desktop's opener (xdg-open) when there is
// one; otherwise the address is written as one diagnostic line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "monitor/shell.h"

namespace tingchao {

class HeadlessShell : public Shell {
 public:
  // `onQuit` runs (on the calling thread) when the back end asks to quit;
  // it must only signal the serving loop to end. `opener` is the program
  // that opens web addresses; empty: looked up as "xdg-open" on PATH.
  explicit HeadlessShell(std::function<void()> onQuit, std::string opener = "");

  Status openURL(const Context& ctx, const std::string& url) override;
  Result<std::string> openFileDialog(const Context& ctx, const OpenFileOptions& options) override;
  Status setClipboardText(const Context& ctx, const std::string& text) override;
  Result<bool> notificationAuthorized(const Context& ctx) override;
  Status initializeNotifications(const Context& ctx) override;
  Result<bool> requestNotificationAuthorization(const Context& ctx) override;
  Status postNotification(const Context& ctx, const Notification& n) override;
  void quit(const Context& ctx) override;

 private:
  std::function<void()> onQuit_;
  std::string opener_;  // absolute path, empty when none was found
};

// The absolute path of `name` found on PATH (or `name` itself when it holds
// a slash and is executable); empty when there is none.
std::string findExecutable(const std::string& name);

// Starts `program` with `args` (argv[0] included) as a process of its own,
// in a new session, with standard input and output on /dev/null; never
// through a shell. The program is not waited for: it is orphaned at once and
// reaped by the system, so a long-lived opener never blocks the caller.
Status launchDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace tingchao
