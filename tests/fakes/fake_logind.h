// A fake logind for tests: a bus of the test's own (a dbus-daemon it starts),
// which DBUS_SYSTEM_BUS_ADDRESS points at, with org.freedesktop.login1
// answering Manager.Inhibit with one end of a pipe; the other end tells when
// the lock is released (closed). Link tingchao_fake_bus.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/private_bus.h"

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
  FakeLogind()
      : bus_("DBUS_SYSTEM_BUS_ADDRESS", {kIntrospection, "/org/freedesktop/login1",
                                         "org.freedesktop.login1", &kVtable, this}) {}

  ~FakeLogind() {
    bus_.stop();
    for (const InhibitCall& c : calls_) ::close(c.readEnd);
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

  static constexpr GDBusInterfaceVTable kVtable = {&FakeLogind::onCall, nullptr, nullptr, {}};

  std::mutex mu_;
  std::vector<InhibitCall> calls_;
  // Last: the service stops before the members its calls use go.
  PrivateBus bus_;
};

}  // namespace tingchao::fakes
