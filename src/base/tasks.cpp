#include "base/tasks.h"

namespace tingchao {

TaskGroup::TaskGroup(const Context& parent) {
  auto [ctx, cancel] = Context::withCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
}

TaskGroup::~TaskGroup() { stop(); }

bool TaskGroup::spawn(std::function<void(const Context&)> fn) { return spawn(ctx_, std::move(fn)); }

bool TaskGroup::spawn(const Context& ctx, std::function<void(const Context&)> fn) {
  MutexLock lock(mu_);
  if (stopping_) return false;
  reapLocked();
  auto task = std::make_shared<Task>();
  // The task sees a context cancelled by its own context or by the group.
  // Named copies rather than a structured binding: lambdas may not capture
  // bindings before C++20 compilers implement it (clang 14 does not).
  auto joined = Context::withCancel(ctx);
  Context child = joined.first;
  CancelFunc cancelChild = joined.second;
  task->thread = std::thread([this, task, child, cancelChild, fn = std::move(fn)]() mutable {
    {
      auto reg = ctx_.onCancel(cancelChild);
      fn(child);
    }
    cancelChild();
    MutexLock lock(mu_);
    task->done = true;
    cv_.notify_all();
  });
  tasks_.push_back(std::move(task));
  return true;
}

void TaskGroup::reapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TaskGroup::allDoneLocked() const {
  for (const auto& t : tasks_) {
    if (!t->done) return false;
  }
  return true;
}

void TaskGroup::wait() {
  MutexLock lock(mu_);
  while (!allDoneLocked()) cv_.wait(mu_);
  reapLocked();
}

void TaskGroup::stop() {
  std::list<std::shared_ptr<Task>> tasks;
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  cancel_();
  {
    MutexLock lock(mu_);
    while (!allDoneLocked()) cv_.wait(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t->thread.join();
}

}  // namespace tingchao
