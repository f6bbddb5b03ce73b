/*
 * Runs a fake D-Bus service on a second thread, against a daemon started just for it. The
 * constructor waits twice: for the daemon's address line, then for the thread to export the object
 * and request its name. From then on one main loop on that thread handles both incoming calls and
 * functions passed to invoke(). Stopping uses the same queue to end the loop, joins the thread,
 * and only then frees what the thread was using.
 */
#include "tests/fakes/private_bus.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>

#include "base/sync.h"
#include "tests/support/child_process.h"

namespace tingchao::fakes {

PrivateBus::PrivateBus(const char* addressVariable, BusObject object) : variable_(addressVariable) {
  std::string address;
  daemon_ = support::spawnReportingLine({"dbus-daemon", "--session", "--nofork"}, "--print-address",
                                        address);
  EXPECT_GT(daemon_, 0) << "dbus-daemon did not start";
  EXPECT_FALSE(address.empty()) << "dbus-daemon gave no address";
  ::setenv(variable_.c_str(), address.c_str(), 1);

  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  Mutex mu;
  std::condition_variable_any cv;
  bool ready = false;  // under mu
  // mu, cv and ready are captured by reference, which holds because the constructor does not
  // return before ready is set.
  thread_ = std::thread([&, address, object] {
    // GDBus delivers calls to the context that is thread-default at registration, so this must
    // come before the object is registered.
    g_main_context_push_thread_default(context_);
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.introspection, nullptr);
    g_dbus_connection_register_object(conn_, object.path, node->interfaces[0], object.vtable,
                                      object.userData, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Requested after the export, so a client that sees the name also finds the object.
    GVariant* owned = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", object.name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    {
      // Notified under the lock: the constructor's cv and mu end as soon
      // as it sees `ready`.
      MutexLock lock(mu);
      ready = true;
      cv.notify_all();
    }
    g_main_loop_run(loop_);
    g_object_unref(conn_);
    g_main_context_pop_thread_default(context_);
  });
  MutexLock lock(mu);
  while (!ready) cv.wait(mu);
}

// The function is moved to the heap because the caller may return before it runs; the last
// callback deletes it. Called on the service thread while its loop runs, fn runs at once instead
// of being queued.
void PrivateBus::invoke(std::function<void()> fn) {
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void PrivateBus::stop() {
  if (!thread_.joinable()) return;
  // Through the service's context: a quit that came before the loop ran
  // would be lost.
  GMainLoop* loop = loop_;
  invoke([loop] { g_main_loop_quit(loop); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  if (daemon_ > 0) {
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
  }
  ::unsetenv(variable_.c_str());
}

}  // namespace tingchao::fakes
