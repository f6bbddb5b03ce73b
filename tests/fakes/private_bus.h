// A D-Bus bus of a test's own: a dbus-daemon the test starts, an environment
// variable (DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS) pointing at
// it, and one fake service on it. The service connects, exports its object
// and owns its well-known name on a thread of its own, which turns a main
// context of its own, so the code under test may block in synchronous calls
// on its own thread. Link tingchao_fake_bus.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tingchao::fakes {

// The object a fake service exports.
struct BusObject {
  const char* introspection;  // XML of one node holding the interface
  const char* path;           // object path, e.g. "/org/freedesktop/login1"
  const char* name;           // well-known name the service owns
  const GDBusInterfaceVTable* vtable;
  void* userData;  // handed to the vtable's functions
};

class PrivateBus {
 public:
  // Returns once the object is exported and its name owned.
  // `addressVariable` is set to the bus's address until stop().
  PrivateBus(const char* addressVariable, BusObject object);
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The service's connection (for calls and signals of the fake's own).
  GDBusConnection* connection() const { return conn_; }
  // Runs `fn` on the service's thread.
  void invoke(std::function<void()> fn);
  // Ends the service thread, stops the daemon and unsets the variable; no
  // vtable function runs afterwards. Idempotent.
  void stop();

 private:
  const std::string variable_;
  pid_t daemon_ = -1;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
};

}  // namespace tingchao::fakes
