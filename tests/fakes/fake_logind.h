// A fake logind for tests: a bus of the test's own (a dbus-daemon it starts),
// which DBUS_SYSTEM_BUS_ADDRESS points at, with org.freedesktop.login1
// answering Manager.Inhibit with one end of a pipe; the other end tells when
// the lock is released (closed). Link gio-2.0 and gio-unix-2.0.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tingchao::fakes {

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" name="what" direction="in"/>
      <arg type="s" name="who" direction="in"/>
      <arg type="s" name="why" direction="in"/>
      <arg type="s" name="mode" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
  </interface>
</node>)XML";

struct InhibitCall {
  std::string what, who, why, mode;
  int readEnd = -1;  // closed by logind's side when the lock goes
};

class FakeLogind {
 public:
  FakeLogind() {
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
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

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
      static const GDBusInterfaceVTable vtable = {&FakeLogind::onCall, nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn_, "/org/freedesktop/login1", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(
          conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
      {
        // Notified under the lock: the constructor's cv and mu end as soon
        // as it sees `ready`.
        std::lock_guard lock(mu);
        ready = true;
        cv.notify_all();
      }
      g_main_loop_run(loop_);
      g_object_unref(conn_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ready; });
  }

  ~FakeLogind() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    for (const InhibitCall& c : calls_) ::close(c.readEnd);
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  std::vector<InhibitCall> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Whether the lock of call `i` is released: its pipe ends within `ms`.
  static bool released(const InhibitCall& c, int ms) {
    pollfd p{c.readEnd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & (POLLHUP | POLLIN)) != 0;
  }

 private:
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer self) {
    auto* fake = static_cast<FakeLogind*>(self);
    if (std::string(method) != "Inhibit") return;
    const gchar *what, *who, *why, *mode;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    int ends[2];
    if (::pipe(ends) != 0) return;
    GUnixFDList* list = g_unix_fd_list_new();
    gint index = g_unix_fd_list_append(list, ends[1], nullptr);
    ::close(ends[1]);
    {
      std::lock_guard lock(fake->mu_);
      fake->calls_.push_back(InhibitCall{what, who, why, mode, ends[0]});
    }
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index),
                                                            list);
    g_object_unref(list);
  }

  pid_t daemon_ = -1;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::vector<InhibitCall> calls_;
};

}  // namespace tingchao::fakes
