/*
 * Turns two inputs, whether monitoring runs and whether the preference is on, into holding or
 * releasing a logind sleep lock. Each notification stores its input under the mutex and calls
 * applyLocked, which compares the wanted state with fd_ and acts only on a difference. Repeated
 * values therefore change nothing while the lock is held, but retry after a failed attempt.
 */
#include "shell/session/sleep_inhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <string>

#include "base/diag.h"

namespace tingchao {
namespace {

// The lock's file descriptor, or -1 with the reason in `why`.
int takeSleepLock(std::string& why) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (bus == nullptr) {
    why = err != nullptr ? err->message : "no system bus";
    g_clear_error(&err);
    return -1;
  }
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "sleep", "墨川听潮 2026", "正在监控门店库存", "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &err);
  g_object_unref(bus);
  int fd = -1;
  if (reply != nullptr) {
    gint32 index = -1;
    // The reply carries an index into the descriptor list, not a usable descriptor.
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // g_unix_fd_list_get returns a duplicate that the caller owns, so it outlives the list
    // released below.
    if (fds != nullptr) fd = g_unix_fd_list_get(fds, index, &err);
  }
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) why = err != nullptr ? err->message : "logind handed out no lock";
  g_clear_error(&err);
  return fd;
}

}  // namespace

SleepInhibitor::~SleepInhibitor() {
  MutexLock lock(mu_);
  running_ = false;
  applyLocked();
}

void SleepInhibitor::runningChanged(bool running) {
  MutexLock lock(mu_);
  running_ = running;
  applyLocked();
}

void SleepInhibitor::preferencesChanged(const Preferences& prefs) {
  MutexLock lock(mu_);
  enabled_ = prefs.inhibitSleep;
  applyLocked();
}

bool SleepInhibitor::held() {
  MutexLock lock(mu_);
  return fd_ >= 0;
}

void SleepInhibitor::applyLocked() {
  const bool want = running_ && enabled_;
  if (want && fd_ < 0) {
    std::string why;
    fd_ = takeSleepLock(why);
    if (fd_ >= 0) {
      diag("sleep inhibitor: held while monitoring runs");
      // Success rearms the complaint, so a run of failures is reported once and a later run is
      // reported again.
      complained_ = false;
    } else if (!complained_) {
      diag("sleep inhibitor: cannot keep the machine awake: " + why);
      complained_ = true;
    }
  } else if (!want && fd_ >= 0) {
    ::close(fd_);
    // Marks the lock as gone, so it is not closed twice and can be taken again.
    fd_ = -1;
    diag("sleep inhibitor: released");
  }
}

}  // namespace tingchao
