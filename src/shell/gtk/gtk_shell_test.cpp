// The window shell's notifications against a notification service on a
// session bus of the test's own (a dbus-daemon it starts): what a find's
// notification carries, and its bag action.
#include "shell/gtk/gtk_shell.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tingchao {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIntrospection = R"XML(
<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)XML";

struct Posted {
  std::string appIcon, summary, body, desktopEntry;
  std::vector<std::string> actions;
  int urgency = -1;
  int expireTimeout = -2;
};

// A session bus of its own and a notification service on it, served on a
// thread of its own. DBUS_SESSION_BUS_ADDRESS points at the bus.
class NotificationService {
 public:
  explicit NotificationService(bool actions) : actions_(actions) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"dbus-daemon",     "--session", "--nofork",
                          "--print-address", fd.c_str(),  nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addclose(&files, fds[0]);
    EXPECT_EQ(
        posix_spawnp(&daemon_, "dbus-daemon", &files, nullptr, const_cast<char**>(argv), environ),
        0);
    posix_spawn_file_actions_destroy(&files);
    ::close(fds[1]);
    std::string address;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(fds[0]);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    thread_ = std::thread([&, address] {
      g_main_context_push_thread_default(context_);
      conn_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {
          &NotificationService::onCall, nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications",
                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(
          conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
      {
        std::lock_guard lock(mu);
        ready = true;
      }
      cv.notify_all();
      g_main_loop_run(loop_);
      g_object_unref(conn_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ready; });
  }

  ~NotificationService() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // The notifications posted so far.
  std::vector<Posted> posted() {
    std::lock_guard lock(mu_);
    return posted_;
  }

  // The user presses the action `key` of notification `id` (from the
  // service's thread, as a real service would signal).
  void invoke(uint32_t id, const std::string& key) {
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job =
              static_cast<std::pair<NotificationService*, std::pair<uint32_t, std::string>>*>(data);
          g_dbus_connection_emit_signal(
              job->first->conn_, nullptr, "/org/freedesktop/Notifications",
              "org.freedesktop.Notifications", "ActionInvoked",
              g_variant_new("(us)", job->second.first, job->second.second.c_str()), nullptr);
          g_dbus_connection_flush_sync(job->first->conn_, nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        new std::pair<NotificationService*, std::pair<uint32_t, std::string>>(this, {id, key}),
        [](gpointer data) {
          delete static_cast<std::pair<NotificationService*, std::pair<uint32_t, std::string>>*>(
              data);
        });
  }

 private:
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    std::string m = method;
    if (m == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      if (self->actions_) g_variant_builder_add(&caps, "s", "actions");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 expire;
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &expire);
      Posted p;
      p.appIcon = icon;
      p.summary = summary;
      p.body = body;
      p.expireTimeout = expire;
      const gchar* a;
      while (g_variant_iter_loop(actions, "&s", &a)) p.actions.emplace_back(a);
      g_variant_iter_free(actions);
      guchar urgency;
      if (g_variant_lookup(hints, "urgency", "y", &urgency)) p.urgency = urgency;
      const gchar* entry;
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) p.desktopEntry = entry;
      g_variant_unref(hints);
      uint32_t id;
      {
        std::lock_guard lock(self->mu_);
        self->posted_.push_back(std::move(p));
        id = static_cast<uint32_t>(self->posted_.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  const bool actions_;
  pid_t daemon_ = -1;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Posted> posted_;
};

const Notification kFind{"cn:R683:MG8J4CH/A", "有货提醒", "", "上海-环球港 iPhone 18 Pro 256GB"};

TEST(GtkShellNotifications, AFindIsCriticalWithTheAppsIconEntryAndABagActionThatOpensTheBag) {
  NotificationService service(/*actions=*/true);
  std::vector<std::string> opened;
  {
    GtkShell shell;
    shell.setNotificationIdentity("com.corvanto.Tingchao", "com.corvanto.Tingchao");
    shell.setBagAction([&](const std::string& id) { opened.push_back(id); });
    ASSERT_TRUE(shell.postNotification(Context::background(), kFind).ok());

    auto posted = service.posted();
    ASSERT_EQ(posted.size(), 1u);
    const Posted& p = posted[0];
    EXPECT_EQ(p.summary, "有货提醒");
    EXPECT_EQ(p.body, "上海-环球港 iPhone 18 Pro 256GB");
    EXPECT_EQ(p.appIcon, "com.corvanto.Tingchao");
    EXPECT_EQ(p.desktopEntry, "com.corvanto.Tingchao");
    EXPECT_EQ(p.urgency, 2) << "critical";
    EXPECT_EQ(p.expireTimeout, 0) << "never expires";
    ASSERT_GE(p.actions.size(), 2u);
    EXPECT_EQ(p.actions[0], "bag");
    EXPECT_EQ(p.actions[1], "前往购物袋");

    // The user presses it: the bag of the notification's target opens, on
    // the main loop.
    service.invoke(1, "bag");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (opened.empty() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_EQ(opened, std::vector<std::string>{"cn:R683:MG8J4CH/A"});
}

TEST(GtkShellNotifications, WithoutActionsAtTheServiceTheFindCarriesNone) {
  NotificationService service(/*actions=*/false);
  GtkShell shell;
  shell.setNotificationIdentity("com.corvanto.Tingchao", "com.corvanto.Tingchao");
  shell.setBagAction([](const std::string&) {});
  ASSERT_TRUE(shell.postNotification(Context::background(), kFind).ok());
  auto posted = service.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(posted[0].actions.empty());
  EXPECT_EQ(posted[0].urgency, 2);
  EXPECT_EQ(posted[0].appIcon, "com.corvanto.Tingchao");
}

}  // namespace
}  // namespace tingchao
