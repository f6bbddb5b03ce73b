// The window shell's notifications against a notification service on a
// session bus of the test's own (a dbus-daemon it starts): what a find's
// notification carries, and its bag action.
#include "shell/gtk/gtk_shell.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/private_bus.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;

// Notify's in arguments are listed in the order that onCall unpacks them, s u s s s as a{sv} i, so
// a change here needs the same change in its g_variant_get format.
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

// One Notify call as the service received it, copied out of the message so that it outlives the
// call.
struct Posted {
  std::string appIcon, summary, body, desktopEntry;
  std::vector<std::string> actions;
  // Stays -1 when the hints hold no urgency byte, which no byte value can be mistaken for.
  int urgency = -1;
  // Starts at -2 because the protocol gives -1 (server's default) and 0 (never expires) meanings
  // of their own.
  int expireTimeout = -2;
};

// A session bus of its own and a notification service on it, served on a
// thread of its own. DBUS_SESSION_BUS_ADDRESS points at the bus.
class NotificationService {
 public:
  explicit NotificationService(bool actions)
      : actions_(actions),
        bus_("DBUS_SESSION_BUS_ADDRESS", {kIntrospection, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", &kVtable, this}) {}

  // The notifications posted so far.
  std::vector<Posted> posted() {
    // The service's thread appends while the test reads, so the caller gets a copy made under the
    // lock.
    std::lock_guard lock(mu_);
    return posted_;
  }

  // The user presses the action `key` of notification `id` (from the
  // service's thread, as a real service would signal).
  void invoke(uint32_t id, const std::string& key) {
    GDBusConnection* conn = bus_.connection();
    // The id and key are captured by value, so the closure does not depend on the caller's
    // arguments.
    bus_.invoke([conn, id, key] {
      // With no destination name the signal is broadcast, and reaches whoever on the bus
      // subscribed to it.
      g_dbus_connection_emit_signal(conn, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "ActionInvoked",
                                    g_variant_new("(us)", id, key.c_str()), nullptr);
      // Emitting only queues the message; the flush waits until it has been written to the bus.
      g_dbus_connection_flush_sync(conn, nullptr, nullptr);
    });
  }

 private:
  // Handles every method of the interface. Each branch returns exactly one reply, which also gives
  // up the invocation.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    std::string m = method;
    if (m == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      // The two tests differ in this entry: without it the shell is expected to send no actions.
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
      // The & strings are borrowed from params and need no free. The iterator and the hints
      // dictionary are owned here, so both are released below.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &expire);
      Posted p;
      p.appIcon = icon;
      p.summary = summary;
      p.body = body;
      p.expireTimeout = expire;
      // Actions come as a flat list of key and label in turn: one button gives two entries, "bag"
      // and then its label.
      const gchar* a;
      while (g_variant_iter_loop(actions, "&s", &a)) p.actions.emplace_back(a);
      g_variant_iter_free(actions);
      guchar urgency;
      // The lookup matches only a value of type byte; an urgency sent as another type leaves -1.
      if (g_variant_lookup(hints, "urgency", "y", &urgency)) p.urgency = urgency;
      const gchar* entry;
      // The entry points into the hints, so it is copied before they are released.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) p.desktopEntry = entry;
      g_variant_unref(hints);
      uint32_t id;
      {
        // The id is the count after the append, so the first notification gets 1 and 0 is never
        // handed out. A replaced id is ignored: every call adds an entry.
        std::lock_guard lock(self->mu_);
        self->posted_.push_back(std::move(p));
        id = static_cast<uint32_t>(self->posted_.size());
      }
      // Replying after the append means that a caller holding the id can already find its
      // notification in posted().
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // The property getter and setter are null since the interface declares no properties.
  static constexpr GDBusInterfaceVTable kVtable = {
      &NotificationService::onCall, nullptr, nullptr, {}};

  const bool actions_;
  std::mutex mu_;
  std::vector<Posted> posted_;
  // Last: the service stops before the members its calls use go.
  fakes::PrivateBus bus_;
};

const Notification kFind{"cn:R683:MG8J4CH/A", "有货提醒", "", "上海-环球港 iPhone 18 Pro 256GB"};

TEST(GtkShellNotifications, AFindIsCriticalWithTheAppsIconEntryAndABagActionThatOpensTheBag) {
  NotificationService service(/*actions=*/true);
  // Declared outside the shell's block because the bag action holds a reference to it.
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
    // The iteration does not block, so the deadline is checked about every 5 ms and a lost signal
    // fails the test instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (opened.empty() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_EQ(opened, std::vector<std::string>{"cn:R683:MG8J4CH/A"});
}

// A bag action is set here too, so the empty list comes from the service's capabilities and not
// from a missing callback.
TEST(GtkShellNotifications, WithoutActionsAtTheServiceTheFindCarriesNone) {
  NotificationService service(/*actions=*/false);
  GtkShell shell;
  shell.setNotificationIdentity("com.corvanto.Tingchao", "com.corvanto.Tingchao");
  shell.setBagAction([](const std::string&) {});
  ASSERT_TRUE(shell.postNotification(Context::background(), kFind).ok());
  auto posted = service.posted();
  // Stops the test before posted[0] would read past an empty list.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(posted[0].actions.empty());
  EXPECT_EQ(posted[0].urgency, 2);
  EXPECT_EQ(posted[0].appIcon, "com.corvanto.Tingchao");
}

}  // namespace
}  // namespace tingchao
