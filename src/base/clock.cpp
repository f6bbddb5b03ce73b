#include "base/clock.h"

#include <time.h>

#include <algorithm>

#include "base/context.h"

namespace tingchao {

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

SteadyTime SystemClock::steadyNow() const {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return SteadyTime(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

bool SystemClock::sleepFor(const Context& ctx, Duration d) {
  Mutex mu;
  std::condition_variable_any cv;
  bool woken = false;  // under mu
  auto reg = ctx.onCancel([&] {
    MutexLock lock(mu);
    woken = true;
    cv.notify_all();
  });
  // The condition variable waits on CLOCK_MONOTONIC, which stands still
  // while the machine is suspended; the end is measured on steadyNow(), in
  // slices, so that a wait spanning a suspend does not run on for its whole
  // remainder after waking.
  SteadyTime end = steadyNow() + d;
  bool cutByDeadline = false;
  if (auto dl = ctx.deadline(); dl && *dl < end) {
    end = *dl;
    cutByDeadline = true;
  }
  MutexLock lock(mu);
  for (;;) {
    const Duration left = end - steadyNow();
    if (left <= Duration::zero()) return !cutByDeadline;
    const auto slice = std::chrono::steady_clock::now() + std::min(left, kSuspendCheck);
    while (!woken) {
      if (cv.wait_until(mu, slice) == std::cv_status::timeout) break;
    }
    if (woken) return false;
  }
}

// The monotonic reading starts far from zero and from the wall reading, so a
// test that mixes the two up sees it at once.
ManualClock::ManualClock(TimePoint start)
    : now_(start), steady_(SteadyTime(std::chrono::hours(1000))) {}

TimePoint ManualClock::now() const {
  MutexLock lock(mu_);
  return now_;
}

SteadyTime ManualClock::steadyNow() const {
  MutexLock lock(mu_);
  return steady_;
}

bool ManualClock::sleepFor(const Context& ctx, Duration d) {
  bool woken = false;
  auto reg = ctx.onCancel([&] {
    MutexLock lock(mu_);
    woken = true;
    cv_.notify_all();
  });
  MutexLock lock(mu_);
  ++sleepsStarted_;
  cv_.notify_all();
  if (woken) return false;
  SteadyTime wake = steady_ + d;
  std::optional<SteadyTime> deadline;
  if (ctx.deadlineClock() == this) deadline = ctx.deadline();
  SteadyTime limit = deadline ? std::min(wake, *deadline) : wake;
  if (autoAdvance_) {
    if (steady_ < limit) {
      now_ += limit - steady_;
      steady_ = limit;
    }
    cv_.notify_all();
    return limit == wake;
  }
  ++sleepers_;
  while (!woken && steady_ < limit) cv_.wait(mu_);
  --sleepers_;
  return !woken && limit == wake;
}

void ManualClock::advance(Duration d) {
  MutexLock lock(mu_);
  now_ += d;
  steady_ += d;
  cv_.notify_all();
}

void ManualClock::stepWall(Duration d) {
  MutexLock lock(mu_);
  now_ += d;
}

void ManualClock::setAutoAdvance(bool on) {
  MutexLock lock(mu_);
  autoAdvance_ = on;
  cv_.notify_all();
}

uint64_t ManualClock::sleepsStarted() const {
  MutexLock lock(mu_);
  return sleepsStarted_;
}

void ManualClock::waitForSleeps(uint64_t n) const {
  MutexLock lock(mu_);
  while (sleepsStarted_ < n) cv_.wait(mu_);
}

int ManualClock::sleepers() const {
  MutexLock lock(mu_);
  return sleepers_;
}

bool sleepContext(const Context& ctx, Clock& clock, Duration d) { return clock.sleepFor(ctx, d); }

int64_t unixMillis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace tingchao
