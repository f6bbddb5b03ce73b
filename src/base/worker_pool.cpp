#include "base/worker_pool.h"

#include <algorithm>

namespace tingchao {

WorkerPool::WorkerPool(size_t keep, size_t max)
    : max_(std::max<size_t>(std::max<size_t>(keep, 1), max)) {
  MutexLock lock(mu_);
  for (size_t i = 0; i < std::max<size_t>(keep, 1); ++i) startThreadLocked();
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::startThreadLocked() {
  ++idle_;  // waiting from the start: it takes the next task
  threads_.emplace_back([this] { run(); });
}

bool WorkerPool::submit(std::function<void()> task) {
  {
    MutexLock lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    // Every waiting thread already has a task to take: start one more.
    if (queue_.size() > idle_ && threads_.size() < max_) startThreadLocked();
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::stop(bool runQueued) {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    runQueued_ = runQueued;
    if (!runQueued) dropped.swap(queue_);
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  // `dropped` is destroyed here, outside the lock and after the joins.
}

size_t WorkerPool::threadCount() const {
  MutexLock lock(mu_);
  return threads_.size();
}

void WorkerPool::run() {
  MutexLock lock(mu_);
  for (;;) {
    while (!stopping_ && queue_.empty()) cv_.wait(mu_);
    if (queue_.empty() || (stopping_ && !runQueued_)) {
      --idle_;
      return;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    mu_.unlock();
    task();
    task = nullptr;  // release what the task holds outside the lock
    mu_.lock();
    ++idle_;
  }
}

}  // namespace tingchao
