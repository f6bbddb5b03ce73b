// What the back end asks of the window system: the default browser, a file
// dialog, the clipboard, system notifications and quitting. Desktop uses it;
// each shell (GTK window, headless server, src/shell/) implements it; tests
// use a recording double.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tingchao {

struct FileFilter {
  std::string displayName;  // "旧版监控配置"
  std::string pattern;      // "*.json"
};

struct OpenFileOptions {
  std::string title;
  std::vector<FileFilter> filters;
};

struct Notification {
  std::string id;
  std::string title;
  std::string subtitle;
  std::string body;
};

// All methods are safe to call from any thread; implementations hop to their
// UI thread themselves and block until it answers (or the context is done).
class Shell {
 public:
  virtual ~Shell() = default;

  virtual Status openURL(const Context& ctx, const std::string& url) = 0;
  // The chosen path, or an empty string when the user cancelled.
  virtual Result<std::string> openFileDialog(const Context& ctx,
                                             const OpenFileOptions& options) = 0;
  virtual Status setClipboardText(const Context& ctx, const std::string& text) = 0;

  // Whether the application may post system notifications.
  virtual Result<bool> notificationAuthorized(const Context& ctx) = 0;
  virtual Status initializeNotifications(const Context& ctx) = 0;
  // Asks the system for permission; the answer as it comes.
  virtual Result<bool> requestNotificationAuthorization(const Context& ctx) = 0;
  virtual Status postNotification(const Context& ctx, const Notification& n) = 0;

  // Ends the shell's run loop; the program entry then returns.
  virtual void quit(const Context& ctx) = 0;
};

// Opens `url` through `shell`; without a shell, or when opening fails, one
// diagnostic line and nothing else.
void openURLThrough(Shell* shell, const Context& ctx, const std::string& url);

}  // namespace tingchao
