// The status icon against a fake StatusNotifierWatcher on a session bus of
// the test's own (a dbus-daemon it starts): the icon registers, and its menu
// (com.canonical.dbusmenu) offers 显示窗口, 开始监控 or 暂停监控, and 退出.
#include "shell/gtk/status_icon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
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

#include "tests/fakes/private_bus.h"
#include "tests/support/child_process.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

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

// Plays the tray's side: it answers as the watcher, remembers who registered, then reads that
// item's menu over D-Bus as a tray would. mu_ guards the two strings because both the test's
// thread and the asking thread read them through item().
class FakeWatcher {
 public:
  FakeWatcher()
      : bus_("DBUS_SESSION_BUS_ADDRESS", {kWatcherXml, "/StatusNotifierWatcher",
                                          "org.kde.StatusNotifierWatcher", &kVtable, this}) {}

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
    GDBusConnection* conn = bus_.connection();
    // The item's Menu property is the object path of its menu, and Get wraps the value in a
    // variant, hence "(v)". An error or 5 s without an answer gives null, and the list comes back
    // empty.
    GVariant* menu = g_dbus_connection_call_sync(
        conn, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (menu == nullptr) return labels;
    GVariant* inner = nullptr;
    g_variant_get(menu, "(v)", &inner);
    std::string menuPath = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(menu);
    // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty name list asks for
    // every property.
    GVariant* layout = g_dbus_connection_call_sync(
        conn, name.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (layout == nullptr) return labels;
    // The reply has the shape (u(ia{sv}av)): child 1 is the root node, and that node's child 2 is
    // the array of its children. Each child is a variant around a node of the same (ia{sv}av)
    // shape, so its properties are again child 1.
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      // "&s" lends a pointer into props, so the label is copied into the vector before props is
      // released. A child without a label property, as a separator may be, is left out.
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
      // An item may register with an object path or with a bus name. "/a/b" is kept as the path,
      // while "org.example.Item" gives the default path; in both cases the calls go to the
      // sender's own bus name.
      w->path_ = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* property, GError**, gpointer) {
    std::string p = property;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    // The remaining declared property is the list of registered items, of type "as", so an empty
    // string array is a valid answer.
    return g_variant_new_strv(nullptr, 0);
  }

  // There is no setter, since the interface declares its properties read-only.
  static constexpr GDBusInterfaceVTable kVtable = {
      &FakeWatcher::onCall, &FakeWatcher::onGet, nullptr, {}};

  std::mutex mu_;
  std::string sender_, path_;
  // Last: the service stops before the members its calls use go.
  fakes::PrivateBus bus_;
};

// Turns the main loop until `done` holds or `within` passes.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds within = 10s) {
  auto deadline = std::chrono::steady_clock::now() + within;
  // The iteration does not block when nothing is pending, so the deadline is still checked on a
  // quiet loop; the short sleep keeps the wait from spinning.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// The icon answers D-Bus calls from the main loop, while menuLabels blocks on its calls. Asking on
// this thread would stall both until the timeout, so a second thread asks while this one pumps.
std::vector<std::string> labelsWhilePumping(FakeWatcher& watcher) {
  std::vector<std::string> labels;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    labels = watcher.menuLabels();
    done = true;
  });
  pumpUntil([&] { return done.load(); });
  // Joining even after pumping gave up keeps the captured locals alive for the thread, and makes
  // labels safe to read here.
  asker.join();
  return labels;
}

TEST(StatusIcon, RegistersWithTheWatcherAndOffersItsMenu) {
  std::string display;
  pid_t xvfb = -1;
  // A display of the test's own is started only when none is set and Xvfb is installed; a reported
  // number "99" becomes DISPLAY ":99". With neither, gtk_init_check fails the test below.
  if (std::getenv("DISPLAY") == nullptr && ::access("/usr/bin/Xvfb", X_OK) == 0) {
    xvfb = support::spawnReportingLine({"Xvfb", "-screen", "0", "640x480x24", "-nolisten", "tcp"},
                                       "-displayfd", display);
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
  }
  FakeWatcher watcher;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  {
    // The inner block ends the icon's life while the watcher and the display still exist. The
    // empty actions suffice because no item is clicked.
    StatusIcon icon("com.corvanto.Tingchao", "com.corvanto.Tingchao", {});
    ASSERT_TRUE(pumpUntil([&] { return !watcher.item().first.empty(); }))
        << "the icon never registered";
    EXPECT_EQ(labelsWhilePumping(watcher),
              (std::vector<std::string>{"显示窗口", "开始监控", "退出"}));
    icon.setRunning(true);
    // A condition that never holds turns this into a fixed 200 ms of pumping.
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
