// What a shell part outside the back end follows: whether monitoring runs
// (the status icon, the sleep inhibitor) and the preferences (the inhibitor's
// switch). Desktop calls its observers after each change, from the thread
// that made it, never holding a lock of its own; an observer that keeps
// state serialises its own calls. Observers are added before startup and
// outlive Desktop's shutdown.
#pragma once

#include "monitor/preferences.h"

namespace tingchao {

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Monitoring started or stopped (a pause, an alert, shutdown). `running`
  // is the state as read after the change; calls may repeat a value.
  virtual void runningChanged(bool running) = 0;
  // The preferences after a change, and once at startup after the settings
  // file is read.
  virtual void preferencesChanged(const Preferences& prefs) { (void)prefs; }
};

}  // namespace tingchao
