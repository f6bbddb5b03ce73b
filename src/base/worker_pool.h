// Threads that run tasks: the page's calls for both of the application's
// transports, and the statistics service's requests. `keep` threads start at
// once; when a task is queued while every thread is busy, one more thread
// starts for it, up to `max` threads (`max` equal to `keep`: a fixed pool).
// Calls that wait on the network (statistics, catalog refreshes, update
// checks) or on the person (a file dialog) therefore never leave a quick call
// such as GetState queued behind them while fewer than `max` calls run.
// Threads, once started, stay until stop().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/sync.h"

namespace tingchao {

class WorkerPool {
 public:
  // `max` below `keep` means `keep`: a fixed pool.
  explicit WorkerPool(size_t keep, size_t max = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; false (and the task is dropped at once) once stopping.
  // Thread-safe.
  bool submit(std::function<void()> task);
  // Waits for the running tasks and joins every thread. Queued tasks are
  // dropped, or run first when `runQueued` is set. Idempotent; must not be
  // called from a task of this pool.
  void stop(bool runQueued = false);

  // Threads started so far (for tests).
  size_t threadCount() const;

 private:
  void run() EXCLUDES(mu_);
  void startThreadLocked() REQUIRES(mu_);

  const size_t max_;
  mutable Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  size_t idle_ GUARDED_BY(mu_) = 0;  // threads waiting for work
  bool stopping_ GUARDED_BY(mu_) = false;
  bool runQueued_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
};

}  // namespace tingchao
