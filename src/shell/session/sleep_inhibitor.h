// Keeps the machine awake while monitoring runs, when "inhibitSleep" is on:
// a "sleep" inhibitor lock of logind (org.freedesktop.login1 Manager.Inhibit
// on the system bus, mode "block"), held as the file descriptor logind hands
// out and released by closing it on a pause, an alert, the switch turned off
// and at quit. Where there is no logind (or no system bus) one diagnostic
// line says so and monitoring goes on as usual.
#pragma once

#include "base/sync.h"
#include "monitor/run_observer.h"

namespace tingchao {

class SleepInhibitor final : public RunObserver {
 public:
  SleepInhibitor() = default;
  ~SleepInhibitor() override;
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  void runningChanged(bool running) override;
  void preferencesChanged(const Preferences& prefs) override;

  // Whether the lock is held now.
  bool held();

 private:
  void applyLocked() REQUIRES(mu_);

  Mutex mu_;
  bool running_ GUARDED_BY(mu_) = false;
  bool enabled_ GUARDED_BY(mu_) = false;
  int fd_ GUARDED_BY(mu_) = -1;
  bool complained_ GUARDED_BY(mu_) = false;
};

}  // namespace tingchao
