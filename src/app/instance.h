// One back end per configuration folder.
//
// Two back ends on one watch list would ask the same stores twice (breaking
// the pacing) and raise every alert twice. The window mode is one instance
// per user through GtkApplication (a second launch brings the running window
// forward); beneath it, and for the headless mode, the back end holds an
// advisory lock (flock) on a file in its configuration folder for as long as
// the process lives. The lock goes with the process, however it ends, and is
// never inherited by programs it starts.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace tingchao {

inline constexpr ErrorKind errAlreadyRunning{"another instance is running"};

// The application's folder inside the user's configuration folder
// (".../Corvanto/Tingchao2"), or the error of userConfigDir().
Result<std::string> appConfigDir();

// The name of the lock file inside the folder.
inline constexpr const char* kInstanceLockName = "instance.lock";

class InstanceLock {
 public:
  // Takes the lock of `folder` (created with mode 0700 when missing) without
  // waiting. Fails with errAlreadyRunning when another holder has it; then
  // `holder`, when given, is its process id (0 when unknown).
  static Result<InstanceLock> acquire(const std::string& folder, pid_t* holder = nullptr);

  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();  // releases the lock

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The command line's message for a failed acquire() of `folder`.
std::string instanceRefusal(const Error& err, const std::string& folder, pid_t holder);

// The GtkApplication id of the window: the desktop entry's id for the usual
// configuration folder, so that the desktop matches the window, its icon and
// its notifications to the entry; for any other folder (a second profile, a
// demo, a test) an id of its own, derived from the folder, so that each
// folder has its own instance and a launch never lands in another one's
// window.
std::string windowApplicationId(const std::string& configFolder, const std::string& home);

}  // namespace tingchao
