#include "base/context.h"

#include <map>
#include <mutex>
#include <vector>

namespace tingchao {

struct Context::State {
  std::shared_ptr<State> parent;
  Clock* clock = nullptr;
  std::optional<TimePoint> deadline;  // own deadline, if any

  std::mutex mu;
  bool cancelled = false;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<State>> children;

  // Held while callbacks run, and by deregistration, so a registrant never
  // outlives a callback that is still running.
  std::recursive_mutex callbackMu;

  void cancel() {
    std::map<uint64_t, std::function<void()>> fns;
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      fns.swap(callbacks);
      kids.swap(children);
    }
    {
      std::lock_guard cbLock(callbackMu);
      for (auto& [id, fn] : fns) fn();
    }
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->cancel();
    }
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
    std::lock_guard lock(parent.s_->mu);
    parentCancelled = parent.s_->cancelled;
    if (!parentCancelled) {
      auto& kids = parent.s_->children;
      // Drop children that are gone so long-lived parents do not grow.
      std::erase_if(kids, [](const std::weak_ptr<State>& w) { return w.expired(); });
      kids.push_back(s);
    }
  }
  if (parentCancelled) s->cancelled = true;
  std::weak_ptr<State> weak = s;
  CancelFunc cancel = [weak] {
    if (auto st = weak.lock()) st->cancel();
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> Context::withDeadline(const Context& parent, Clock& clock,
                                                     TimePoint deadline) {
  auto [ctx, cancel] = withCancel(parent);
  ctx.s_->clock = &clock;
  ctx.s_->deadline = deadline;
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> Context::withTimeout(const Context& parent, Clock& clock,
                                                    Duration timeout) {
  return withDeadline(parent, clock, clock.now() + timeout);
}

bool Context::cancelled() const {
  std::lock_guard lock(s_->mu);
  return s_->cancelled;
}

std::optional<TimePoint> Context::deadline() const {
  std::optional<TimePoint> best;
  for (State* s = s_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

Clock* Context::deadlineClock() const {
  Clock* clock = nullptr;
  std::optional<TimePoint> best;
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
    if (s->deadline && s->clock && s->clock->now() >= *s->deadline) {
      return Error(errDeadlineExceeded, "context deadline exceeded");
    }
  }
  return std::nullopt;
}

bool Context::done() const { return err().has_value(); }

CancelRegistration Context::onCancel(std::function<void()> fn) const {
  uint64_t id;
  {
    std::lock_guard lock(s_->mu);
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
  {
    std::lock_guard lock(s_->mu);
    s_->callbacks.erase(id_);
  }
  // Wait for a callback that may be running right now.
  { std::lock_guard cbLock(s_->callbackMu); }
  s_.reset();
}

}  // namespace tingchao
