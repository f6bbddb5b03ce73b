// The status icon against a fake StatusNotifierWatcher on a session bus of
// the test's own (a dbus-daemon it starts): the icon registers, and its menu
// (com.canonical.dbusmenu) offers 显示窗口, 开始监控 or 暂停监控, and 退出.
#include "shell/gtk/status_icon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tingchao {
namespace {

using namespace std::chrono_literals;

// `argv` started with its address (or display number) read from the file
// descriptor it is told to write to.
pid_t spawnReading(std::vector<std::string> args, const char* fdFlag, std::string& out) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::vector<std::string> all = std::move(args);
  all.push_back(fdFlag);
  all.push_back(std::to_string(fds[1]));
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') out += c;
  ::close(fds[0]);
  return pid;
}

constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

class FakeWatcher {
 public:
  FakeWatcher() {
    std::string address;
    daemon_ = spawnReading({"dbus-daemon", "--session", "--nofork"}, "--print-address", address);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::atomic<bool> ready{false};
    thread_ = std::thread([&, address] {
      g_main_context_push_thread_default(context_);
      conn_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          &FakeWatcher::onCall, &FakeWatcher::onGet, nullptr, {}};
      g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(
          conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
      ready = true;
      g_main_loop_run(loop_);
      g_object_unref(conn_);
      g_main_context_pop_thread_default(context_);
    });
    while (!ready) std::this_thread::sleep_for(1ms);
  }
  ~FakeWatcher() {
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

  // The registered item: its bus name and object path, empty until then.
  std::pair<std::string, std::string> item() {
    std::lock_guard lock(mu_);
    return {sender_, path_};
  }

  // The labels of the item's menu, in order (asked from a thread of its
  // own; the caller keeps the icon's main loop turning).
  std::vector<std::string> menuLabels() {
    auto [name, path] = item();
    std::vector<std::string> labels;
    GVariant* menu = g_dbus_connection_call_sync(
        conn_, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (menu == nullptr) return labels;
    GVariant* inner = nullptr;
    g_variant_get(menu, "(v)", &inner);
    std::string menuPath = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(menu);
    GVariant* layout = g_dbus_connection_call_sync(
        conn_, name.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (layout == nullptr) return labels;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      if (g_variant_lookup(props, "label", "&s", &label)) labels.push_back(label);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return labels;
  }

 private:
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer self) {
    auto* w = static_cast<FakeWatcher*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::lock_guard lock(w->mu_);
      w->sender_ = sender;
      w->path_ = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* property, GError**, gpointer) {
    std::string p = property;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  pid_t daemon_ = -1;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::string sender_, path_;
};

// Turns the main loop until `done` holds or `within` passes.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds within = 10s) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

std::vector<std::string> labelsWhilePumping(FakeWatcher& watcher) {
  std::vector<std::string> labels;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    labels = watcher.menuLabels();
    done = true;
  });
  pumpUntil([&] { return done.load(); });
  asker.join();
  return labels;
}

TEST(StatusIcon, RegistersWithTheWatcherAndOffersItsMenu) {
  std::string display;
  pid_t xvfb = -1;
  if (std::getenv("DISPLAY") == nullptr && ::access("/usr/bin/Xvfb", X_OK) == 0) {
    xvfb = spawnReading({"Xvfb", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, "-displayfd",
                        display);
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
  }
  FakeWatcher watcher;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  {
    StatusIcon icon("com.corvanto.Tingchao", "com.corvanto.Tingchao", {});
    ASSERT_TRUE(pumpUntil([&] { return !watcher.item().first.empty(); }))
        << "the icon never registered";
    EXPECT_EQ(labelsWhilePumping(watcher),
              (std::vector<std::string>{"显示窗口", "开始监控", "退出"}));
    icon.setRunning(true);
    pumpUntil([] { return false; }, 200ms);  // the change goes out
    EXPECT_EQ(labelsWhilePumping(watcher),
              (std::vector<std::string>{"显示窗口", "暂停监控", "退出"}));
  }
  if (xvfb > 0) {
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
  }
}

}  // namespace
}  // namespace tingchao
