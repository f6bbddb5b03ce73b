// Owned background work. A TaskGroup starts threads and, when destroyed or
// told to stop, cancels their shared context and joins every one of them:
// no thread outlives the object that started it.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "base/context.h"
#include "base/sync.h"

namespace tingchao {

class TaskGroup {
 public:
  // Tasks get contexts derived from `parent` (background by default).
  explicit TaskGroup(const Context& parent = Context::background());
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn(ctx) on a new thread. `ctx` is the group's context, or `ctx`
  // joined with the group's when given: cancelled when either is. Returns
  // false (and runs nothing) once the group is stopping. Thread-safe.
  bool spawn(std::function<void(const Context&)> fn);
  bool spawn(const Context& ctx, std::function<void(const Context&)> fn);

  // Waits until every task started so far has finished. Thread-safe; must
  // not be called from a task of this group.
  void wait();
  // Cancels all tasks and joins them; later spawns are refused.
  void stop();

 private:
  struct Task {
    std::thread thread;
    bool done = false;  // written and read with the group's mu_ held
  };
  void reapLocked() REQUIRES(mu_);
  bool allDoneLocked() const REQUIRES(mu_);

  Context ctx_;
  CancelFunc cancel_;
  Mutex mu_;
  std::condition_variable_any cv_;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::list<std::shared_ptr<Task>> tasks_ GUARDED_BY(mu_);
};

}  // namespace tingchao
