// The Shell of the desktop window: the default browser, a GTK file chooser,
// the GTK clipboard and libnotify notifications.
//
// Every method may be called from any thread. GTK work hops to the main loop
// and the caller waits for its answer, until the call's context is cancelled
// or the window has closed (then the call fails at once). Notifications run
// on the calling thread, one at a time.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "monitor/shell.h"

struct _GtkWindow;
struct _NotifyNotification;

namespace tingchao {

class GtkShell : public Shell {
 public:
  // Construct on the GTK main thread, after GTK is initialised.
  // `ownEnvironment` names the variables that this process set for itself:
  // programs started for the user (the browser) get the environment without
  // them.
  explicit GtkShell(std::vector<std::string> ownEnvironment = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The window that dialogs belong to. Main thread only.
  void setWindow(_GtkWindow* window);
  // Notifications show the icon of this name from the icon theme and name
  // this desktop entry (the "desktop-entry" hint), so that the desktop
  // files them under the application. Before the first notification.
  void setNotificationIdentity(std::string iconName, std::string desktopEntry);
  // Every notification is a find: when this is set and the notification
  // service supports actions, it carries the action "前往购物袋", which calls
  // `open` on the main thread with the notification's id. Before the first
  // notification.
  void setBagAction(std::function<void(const std::string& id)> open);
  // The main loop has ended: callers still waiting give up, later calls
  // fail at once. Idempotent.
  void close();

  Status openURL(const Context& ctx, const std::string& url) override;
  Result<std::string> openFileDialog(const Context& ctx, const OpenFileOptions& options) override;
  Status setClipboardText(const Context& ctx, const std::string& text) override;
  Result<bool> notificationAuthorized(const Context& ctx) override;
  Status initializeNotifications(const Context& ctx) override;
  Result<bool> requestNotificationAuthorization(const Context& ctx) override;
  Status postNotification(const Context& ctx, const Notification& n) override;
  void quit(const Context& ctx) override;

 private:
  // Runs `start` on the main thread; it (or a later callback) calls `done`
  // once. Waits for that answer.
  template <class T, class Start>
  Result<T> onMain(const Context& ctx, Start start);

  std::thread::id mainThread_;
  const std::vector<std::string> ownEnvironment_;
  _GtkWindow* window_ = nullptr;  // main thread only
  Context closing_;
  CancelFunc close_;
  Mutex notifyMu_;  // libnotify is not thread-safe
  // Set before the first notification, read-only afterwards.
  std::string iconName_ GUARDED_BY(notifyMu_);
  std::string desktopEntry_ GUARDED_BY(notifyMu_);
  std::function<void(const std::string& id)> openBag_ GUARDED_BY(notifyMu_);
  // Notifications with actions, kept until the service closes them (their
  // actions arrive as signals on the object, on the main loop). Its own
  // lock, so that the main loop never waits for a notification being sent.
  Mutex shownMu_;
  std::vector<_NotifyNotification*> shown_ GUARDED_BY(shownMu_);
};

// True when a freedesktop notification service is on the session bus (or
// can be started there). No session bus at all is simply false.
bool notificationServiceAvailable();

}  // namespace tingchao
