// A mutex and a scoped lock that clang's thread-safety analysis understands,
// and the attribute macros that declare what each lock guards.
//
// Under clang the macros expand to the analysis attributes, and a build with
// -Wthread-safety turns every access to a GUARDED_BY member without its lock,
// every call of a REQUIRES function without the lock, and every call of an
// EXCLUDES function with the lock held into a warning. Other compilers see
// plain code.
#pragma once

#include <mutex>

#if defined(__clang__)
#define TC_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TC_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TC_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TC_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TC_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TC_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TC_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TC_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) TC_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TC_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TC_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TC_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) TC_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TC_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) TC_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TC_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tingchao {

// std::mutex with the capability attributes. lock() and unlock() also make it
// BasicLockable, so std::condition_variable_any can wait on it (through a
// std::unique_lock<Mutex>; the analysis does not follow such a wait).
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds `mu` from construction to the end of the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace tingchao
