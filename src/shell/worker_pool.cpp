#include "shell/worker_pool.h"

#include <algorithm>

namespace tingchao {

WorkerPool::WorkerPool(size_t keep, size_t max)
    : max_(std::max<size_t>(std::max<size_t>(keep, 1), max)) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < std::max<size_t>(keep, 1); ++i) startThreadLocked();
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::startThreadLocked() {
  ++idle_;  // waiting from the start: it takes the next task
  threads_.emplace_back([this] { run(); });
}

bool WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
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
    std::lock_guard lock(mu_);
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
  std::lock_guard lock(mu_);
  return threads_.size();
}

void WorkerPool::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty() || (stopping_ && !runQueued_)) {
      --idle_;
      return;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();
    task();
    task = nullptr;  // release what the task holds outside the lock
    lock.lock();
    ++idle_;
  }
}

}  // namespace tingchao
