// A small fixed pool of threads that run the page's calls off the GTK main
// thread. The pool owns its threads: stop() (or the destructor) lets the
// running calls finish, drops the queued ones and joins every thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tingchao {

class CallPool {
 public:
  explicit CallPool(size_t threads);
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Queues `task`; false (and the task is dropped at once) once stopping.
  // Thread-safe.
  bool submit(std::function<void()> task);
  // Waits for the running tasks, drops the queued ones, joins the threads.
  // Idempotent; must not be called from a task of this pool.
  void stop();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // GUARDED_BY(mu_)
  bool stopping_ = false;                    // GUARDED_BY(mu_)
  std::vector<std::thread> threads_;
};

}  // namespace tingchao
