#include "base/context.h"

#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

#include "base/sync.h"

namespace tingchao {

struct Context::State {
  std::shared_ptr<State> parent;
  Clock* clock = nullptr;
  std::optional<SteadyTime> deadline;  // own deadline, if any

  Mutex mu;
  std::condition_variable_any callbackDone;
  bool cancelled GUARDED_BY(mu) = false;
  uint64_t nextId GUARDED_BY(mu) = 1;
  std::map<uint64_t, std::function<void()>> callbacks GUARDED_BY(mu);
  std::vector<std::weak_ptr<State>> children GUARDED_BY(mu);
  // The callback being run by cancel(), and the thread running it: a
  // registration removed from another thread waits until it has returned.
  uint64_t runningId GUARDED_BY(mu) = 0;
  std::thread::id runningThread GUARDED_BY(mu);

  void cancel() EXCLUDES(mu) {
    std::vector<std::weak_ptr<State>> kids;
    {
      MutexLock lock(mu);
      if (cancelled) return;
      cancelled = true;
      kids.swap(children);
      // Callbacks are taken one at a time under `mu`, so a registration is
      // either still in the map (and reset() removes it: it never runs) or is
      // the one running (and reset() waits for it).
      while (!callbacks.empty()) {
        auto node = callbacks.extract(callbacks.begin());
        runningId = node.key();
        runningThread = std::this_thread::get_id();
        runReleasingLock(node.mapped());
        runningId = 0;
        callbackDone.notify_all();
      }
    }
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->cancel();
    }
  }

  // Runs `fn` with `mu` released, and releases what it holds before taking
  // `mu` again (so that a waiting reset() finds it gone).
  void runReleasingLock(std::function<void()>& fn) REQUIRES(mu) {
    mu.unlock();
    fn();
    fn = nullptr;
    mu.lock();
  }

  void remove(uint64_t id) EXCLUDES(mu) {
    MutexLock lock(mu);
    if (callbacks.erase(id) > 0) return;
    // Called from inside the callback itself: it cannot wait for itself.
    if (runningId == id && runningThread == std::this_thread::get_id()) return;
    while (runningId == id) callbackDone.wait(mu);
  }
};

Context Context::background() {
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

std::pair<Context, CancelFunc> Context::withCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->parent = parent.s_;
  bool parentCancelled;
  {
    MutexLock lock(parent.s_->mu);
    parentCancelled = parent.s_->cancelled;
    if (!parentCancelled) {
      auto& kids = parent.s_->children;
      // Drop children that are gone so long-lived parents do not grow.
      std::erase_if(kids, [](const std::weak_ptr<State>& w) { return w.expired(); });
      kids.push_back(s);
    }
  }
  if (parentCancelled) {
    MutexLock lock(s->mu);
    s->cancelled = true;
  }
  std::weak_ptr<State> weak = s;
  CancelFunc cancel = [weak] {
    if (auto st = weak.lock()) st->cancel();
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> Context::withDeadline(const Context& parent, Clock& clock,
                                                     SteadyTime deadline) {
  auto [ctx, cancel] = withCancel(parent);
  ctx.s_->clock = &clock;
  ctx.s_->deadline = deadline;
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> Context::withTimeout(const Context& parent, Clock& clock,
                                                    Duration timeout) {
  return withDeadline(parent, clock, clock.steadyNow() + timeout);
}

bool Context::cancelled() const {
  MutexLock lock(s_->mu);
  return s_->cancelled;
}

std::optional<SteadyTime> Context::deadline() const {
  std::optional<SteadyTime> best;
  for (State* s = s_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

Clock* Context::deadlineClock() const {
  Clock* clock = nullptr;
  std::optional<SteadyTime> best;
  for (State* s = s_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) {
      best = s->deadline;
      clock = s->clock;
    }
  }
  return clock;
}

std::optional<Error> Context::err() const {
  if (cancelled()) return Error(errCanceled, "context canceled");
  for (State* s = s_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && s->clock && s->clock->steadyNow() >= *s->deadline) {
      return Error(errDeadlineExceeded, "context deadline exceeded");
    }
  }
  return std::nullopt;
}

bool Context::done() const { return err().has_value(); }

CancelRegistration Context::onCancel(std::function<void()> fn) const {
  uint64_t id;
  {
    MutexLock lock(s_->mu);
    if (!s_->cancelled) {
      id = s_->nextId++;
      s_->callbacks.emplace(id, std::move(fn));
      return CancelRegistration(s_, id);
    }
  }
  fn();
  return {};
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    reset();
    s_ = std::move(o.s_);
    id_ = o.id_;
  }
  return *this;
}

void CancelRegistration::reset() {
  if (!s_) return;
  s_->remove(id_);
  s_.reset();
}

}  // namespace tingchao
