/*
 * Carries out desktop requests from any thread. Browser, file dialog and clipboard work goes
 * through onMain(), which posts a function to the GTK main loop and blocks the caller until an
 * answer is set, the caller's context ends or the shell closes. Notifications skip that path and
 * run on the calling thread under notifyMu_, while their clicks and close signals come back on the
 * main loop. Where both locks are needed, notifyMu_ is taken before shownMu_; the main loop's
 * close handler takes just shownMu_, so it never waits for a notification being sent.
 */
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <memory>
#include <optional>

#include "base/sync.h"
#include "base/text.h"

namespace tingchao {
namespace {

constexpr const char* kAppName = "墨川听潮 2026";

// Posts `fn` to the GTK main loop. Thread-safe.
void postToMain(std::function<void()> fn) {
  // The heap copy of the function belongs to the source, whose destroy callback deletes it after
  // the single run. Default priority puts it ahead of ordinary idle work, so a waiting caller is
  // not held up by redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The meeting point between a waiting caller and the main loop. It is held by shared_ptr on both
// sides, because a caller may give up while the main loop still has an answer to deliver.
template <class T>
struct Answer {
  Mutex mu;
  std::condition_variable_any cv;
  std::optional<Result<T>> value GUARDED_BY(mu);

  bool answered() {
    MutexLock lock(mu);
    return value.has_value();
  }
  void set(Result<T> r) {
    {
      MutexLock lock(mu);
      // The first answer wins; a later one is dropped.
      if (!value) value.emplace(std::move(r));
    }
    cv.notify_all();
  }
  // Sets no value; it makes the waiter test its conditions again. Taking the lock matters: without
  // it the notification could fall between the waiter's test and its wait, and be lost.
  void wake() {
    MutexLock lock(mu);
    cv.notify_all();
  }
};

Error windowClosed() { return Error(errCanceled, "窗口已关闭"); }

// Turns a GLib error into a Status and frees it, so the caller must not use `err` afterwards. Null
// means success.
Status errorFrom(GError* err, std::string_view what) {
  if (err == nullptr) return {};
  Error e(format("%s：%s", what, err->message));
  g_error_free(err);
  return e;
}

bool isWebAddress(const std::string& url) {
  std::string lower = toLowerASCII(url);
  return startsWith(lower, "https://") || startsWith(lower, "http://");
}

}  // namespace

// Asks the bus first whether the service is running, then whether it could be started on demand.
// Each question blocks for at most two seconds, and a failed call counts as a no.
bool notificationServiceAvailable() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus == nullptr) {
    g_clear_error(&err);
    return false;
  }
  // Returns a reply that the caller must unref, or null on error or timeout. The floating `args`
  // variant is consumed by the call.
  auto ask = [&](const char* method, const GVariantType* type, GVariant* args) -> GVariant* {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        type, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    return reply;
  };
  bool available = false;
  if (GVariant* owned = ask("NameHasOwner", G_VARIANT_TYPE("(b)"),
                            g_variant_new("(s)", "org.freedesktop.Notifications"))) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    available = has;
    g_variant_unref(owned);
  }
  if (!available) {
    if (GVariant* names = ask("ListActivatableNames", G_VARIANT_TYPE("(as)"), nullptr)) {
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      g_variant_get(names, "(as)", &iter);
      // "&s" borrows each name from the reply, so the names need no freeing but are valid only
      // while `names` lives.
      while (g_variant_iter_loop(iter, "&s", &name)) {
        if (g_strcmp0(name, "org.freedesktop.Notifications") == 0) available = true;
      }
      g_variant_iter_free(iter);
      g_variant_unref(names);
    }
  }
  g_object_unref(bus);
  return available;
}

GtkShell::GtkShell(std::vector<std::string> ownEnvironment)
    : mainThread_(std::this_thread::get_id()), ownEnvironment_(std::move(ownEnvironment)) {
  // A context of the shell's own, independent of any caller's, so that closing can wake all
  // waiting calls at once.
  auto [ctx, cancel] = Context::withCancel(Context::background());
  closing_ = ctx;
  close_ = cancel;
}

GtkShell::~GtkShell() {
  // Comes first, so that threads waiting in onMain() give up before the rest is taken apart.
  close();
  MutexLock lock(notifyMu_);
  MutexLock shown(shownMu_);
  // Their actions can no longer reach anyone; they stay on screen.
  for (NotifyNotification* n : shown_) {
    // The "closed" handler carries a pointer to this shell and must not fire after it is gone.
    g_signal_handlers_disconnect_by_data(n, this);
    g_object_unref(n);
  }
  shown_.clear();
  if (notify_is_initted()) notify_uninit();
}

void GtkShell::setWindow(GtkWindow* window) { window_ = window; }

void GtkShell::setNotificationIdentity(std::string iconName, std::string desktopEntry) {
  MutexLock lock(notifyMu_);
  iconName_ = std::move(iconName);
  desktopEntry_ = std::move(desktopEntry);
}

void GtkShell::setBagAction(std::function<void(const std::string& id)> open) {
  MutexLock lock(notifyMu_);
  openBag_ = std::move(open);
}

// Cancels closing_, which wakes the waiters through the callbacks that onMain() registered.
void GtkShell::close() { close_(); }

// `start` receives a `done` function that may be called at once or from a later signal. On a
// foreign thread the caller can return before `start` has run, so `start` must own copies of what
// it uses instead of referring to the caller's locals. On the main thread blocking would stop the
// very loop that delivers the answer, so the loop is turned by hand.
template <class T, class Start>
Result<T> GtkShell::onMain(const Context& ctx, Start start) {
  if (closing_.done()) return windowClosed();
  auto answer = std::make_shared<Answer<T>>();
  auto done = [answer](Result<T> r) { answer->set(std::move(r)); };
  if (std::this_thread::get_id() == mainThread_) {
    // Already on the main loop: run here and let the loop turn until the
    // answer comes (a dialog answers from a later callback).
    start(done);
    while (!answer->answered() && !ctx.done()) g_main_context_iteration(nullptr, TRUE);
  } else {
    postToMain([start, done] { start(done); });
    // Registered before the lock is taken; a cancellation that comes earlier is still seen,
    // because the loop below tests both contexts before its first wait.
    CancelRegistration byCaller = ctx.onCancel([answer] { answer->wake(); });
    CancelRegistration byClose = closing_.onCancel([answer] { answer->wake(); });
    MutexLock lock(answer->mu);
    while (!answer->value && !ctx.cancelled() && !closing_.done()) answer->cv.wait(answer->mu);
  }
  MutexLock lock(answer->mu);
  // An answer that did arrive is preferred to a cancellation that came at the same time.
  if (answer->value) return std::move(*answer->value);
  if (auto err = ctx.err()) return *err;
  return windowClosed();
}

Status GtkShell::openURL(const Context& ctx, const std::string& url) {
  // Addresses come from the back end, partly from scraped pages: only web
  // addresses go to the desktop's handler, which would run anything else.
  if (!isWebAddress(url)) return Error("只能打开网页地址：" + url);
  // The bool carries no information; onMain() needs some value type for a plain success.
  auto r = onMain<bool>(ctx, [this, url](auto done) {
    GdkDisplay* display = window_ != nullptr ? gtk_widget_get_display(GTK_WIDGET(window_))
                                             : gdk_display_get_default();
    GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(display);
    gdk_app_launch_context_set_timestamp(launch, GDK_CURRENT_TIME);
    // Variables set for this process's own drawing would otherwise be inherited by the browser.
    for (const std::string& name : ownEnvironment_) {
      g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(launch), name.c_str());
    }
    GError* err = nullptr;
    g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(launch), &err);
    g_object_unref(launch);
    // Also frees `err`; a null one gives success.
    Status s = errorFrom(err, "无法打开浏览器");
    done(s ? Result<bool>(true) : Result<bool>(s.error()));
  });
  if (!r) return r.error();
  return {};
}

Result<std::string> GtkShell::openFileDialog(const Context& ctx, const OpenFileOptions& options) {
  // This function returns as soon as the dialog is shown. The answer comes later from the
  // "response" signal, which is why `done` has to outlive this scope.
  return onMain<std::string>(ctx, [this, options](auto done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
    for (const FileFilter& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.displayName.c_str());
      // One filter may hold several patterns: "*.json; *.txt" is split at ';' and trimmed to
      // "*.json" and "*.txt". The empty piece after a trailing ';' is skipped.
      for (const std::string& pattern : splitString(f.pattern, ';')) {
        if (!pattern.empty())
          gtk_file_filter_add_pattern(filter, std::string(trimSpace(pattern)).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    using Done = std::function<void(Result<std::string>)>;
    // Owned by the signal connection, whose destroy callback deletes it when the dialog goes away.
    auto* callback = new Done(done);
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* finish = static_cast<Done*>(data);
          // Stays empty when the user cancels, so callers see a success with an empty path, not an
          // error.
          std::string path;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              path = name;
              g_free(name);
            }
          }
          (*finish)(path);
          // Gives up the reference from gtk_file_chooser_native_new(); no parent widget owns a
          // native dialog.
          g_object_unref(dialog);
        }),
        callback, [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

Status GtkShell::setClipboardText(const Context& ctx, const std::string& text) {
  auto r = onMain<bool>(ctx, [text](auto done) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The length is given in bytes, so the text does not have to end at a null character.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Asks a clipboard manager to keep the text, which would otherwise vanish when this process
    // exits.
    gtk_clipboard_store(clipboard);
    done(true);
  });
  if (!r) return r.error();
  return {};
}

// Answers whether a service can be reached now. It is asked afresh on each call, so a service that
// starts later is noticed.
Result<bool> GtkShell::notificationAuthorized(const Context&) {
  MutexLock lock(notifyMu_);
  return notificationServiceAvailable();
}

Status GtkShell::initializeNotifications(const Context&) {
  MutexLock lock(notifyMu_);
  // Repeated calls succeed without initialising again.
  if (notify_is_initted() || notify_init(kAppName)) return {};
  return Error("无法初始化系统通知");
}

Result<bool> GtkShell::requestNotificationAuthorization(const Context&) {
  // The freedesktop service asks no permission: a running service is one.
  MutexLock lock(notifyMu_);
  return notificationServiceAvailable();
}

namespace {

// Asks the notification service for its capabilities. If the service does not answer, the list is
// null and the result is false.
bool serverHasActions() {
  bool has = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "actions") == 0) has = true;
  }
  // Both the list and its strings belong to the caller.
  g_list_free_full(caps, g_free);
  return has;
}

// What the bag action of one notification opens: its own copy of the
// shell's bag action, so that the main loop reads nothing under the
// notification lock.
struct ActionTarget {
  std::function<void(const std::string& id)> open;
  std::string id;
};

}  // namespace

// Builds the notification, adds actions where they can work, and sends it, all under notifyMu_.
// The object is then either kept in shown_ for its signals or released at once.
Status GtkShell::postNotification(const Context&, const Notification& n) {
  MutexLock lock(notifyMu_);
  if (!notify_is_initted() && !notify_init(kAppName)) return Error("无法初始化系统通知");
  // Subtitle "A" and body "B" become two lines, "A" then "B"; without a subtitle the body stands
  // alone.
  std::string body = n.subtitle.empty() ? n.body : n.subtitle + "\n" + n.body;
  NotifyNotification* notification = notify_notification_new(
      n.title.c_str(), body.c_str(), iconName_.empty() ? nullptr : iconName_.c_str());
  // A find: it stays until the user sees it, over other notifications.
  notify_notification_set_urgency(notification, NOTIFY_URGENCY_CRITICAL);
  notify_notification_set_timeout(notification, NOTIFY_EXPIRES_NEVER);
  if (!desktopEntry_.empty()) {
    notify_notification_set_hint(notification, "desktop-entry",
                                 g_variant_new_string(desktopEntry_.c_str()));
  }
  // Tested in this order so that the service is not asked when no bag action is set.
  const bool withActions = openBag_ && serverHasActions();
  if (withActions) {
    notify_notification_add_action(
        notification, "bag", "前往购物袋",
        +[](NotifyNotification*, char*, gpointer data) {
          // Freed by the delete function passed with the action, not here, since it belongs to the
          // notification.
          auto* target = static_cast<ActionTarget*>(data);
          target->open(target->id);
        },
        new ActionTarget{openBag_, n.id},
        [](gpointer data) { delete static_cast<ActionTarget*>(data); });
    // A click on the notification itself brings the window forward.
    notify_notification_add_action(
        notification, "default", "显示窗口",
        +[](NotifyNotification*, char*, gpointer data) {
          auto* shell = static_cast<GtkShell*>(data);
          if (shell->window_ != nullptr) gtk_window_present(shell->window_);
        },
        this, nullptr);
  }
  GError* err = nullptr;
  notify_notification_show(notification, &err);
  // A notification that failed to show will send no signals, so it is not kept.
  if (withActions && err == nullptr) {
    // Kept for its actions until the service closes it.
    MutexLock shown(shownMu_);
    // The list takes over the reference from notify_notification_new(); the "closed" handler or
    // the destructor gives it back.
    shown_.push_back(notification);
    g_signal_connect(notification, "closed",
                     G_CALLBACK(+[](NotifyNotification* closed, gpointer data) {
                       auto* shell = static_cast<GtkShell*>(data);
                       MutexLock lock(shell->shownMu_);
                       auto& list = shell->shown_;
                       for (auto it = list.begin(); it != list.end(); ++it) {
                         if (*it == closed) {
                           list.erase(it);
                           // Disconnected so that a second "closed" cannot reach the shell for an
                           // object it no longer tracks.
                           g_signal_handlers_disconnect_by_data(closed, shell);
                           // Released after the signal, on the main loop.
                           g_idle_add(
                               +[](gpointer n) -> gboolean {
                                 g_object_unref(n);
                                 return G_SOURCE_REMOVE;
                               },
                               closed);
                           break;
                         }
                       }
                     }),
                     this);
  } else {
    // The desktop keeps showing the message without this object; just its actions would need it.
    g_object_unref(notification);
  }
  return errorFrom(err, "无法发送系统通知");
}

// Returns without waiting for the window to close, so it can be called from a thread that the
// shutdown will later join.
void GtkShell::quit(const Context&) {
  // After close() the main loop has ended, and a posted function would not run.
  if (closing_.done()) return;
  postToMain([this] {
    if (window_ != nullptr) {
      // Takes the same path as the user closing the window, including its delete-event handlers.
      // Without a window the application is ended directly.
      gtk_window_close(window_);
    } else if (GApplication* application = g_application_get_default()) {
      g_application_quit(application);
    }
  });
}

}  // namespace tingchao
