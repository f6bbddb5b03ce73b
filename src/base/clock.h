// Time as a dependency: production code asks an injected Clock for the time
// and for waits, so tests run the fixed pacing of the system in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "base/sync.h"

namespace tingchao {

class Context;

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::system_clock::time_point;
// A monotonic reading: it never steps when the wall clock is set, so
// cooldowns, deadlines and waits are measured on it. Only differences between
// two readings of one clock mean anything. The system clock's reading counts
// the time the machine was suspended (CLOCK_BOOTTIME): a cooldown that ended
// while the machine slept is over when it wakes.
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;

  // The current wall-clock time: for texts, stored times and NextAt. It
  // may step back or forward (NTP, a restored virtual machine, a manual
  // change); never measure a wait with it.
  virtual TimePoint now() const = 0;
  // The current monotonic reading.
  virtual SteadyTime steadyNow() const = 0;

  // Waits `d` or until `ctx` is done (cancelled or past its deadline),
  // whichever comes first. Returns true iff the whole duration passed.
  // Safe to call from any thread.
  virtual bool sleepFor(const Context& ctx, Duration d) = 0;

  // The process's clock.
  static Clock& system();
};

// Its waits end by the monotonic reading above, suspended time included: a
// wait that spans a suspend ends within kSuspendCheck of waking when its time
// has passed by then.
class SystemClock final : public Clock {
 public:
  static constexpr Duration kSuspendCheck = std::chrono::seconds(5);
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steadyNow() const override;
  bool sleepFor(const Context& ctx, Duration d) override;
};

// A clock that moves only when told. Sleepers block until advance() carries
// the time past their wake-up point; with auto-advance on, a sleep moves the
// clock forward itself and returns at once, so a loop's waits show up as
// clock readings without real waiting. advance() moves both readings;
// stepWall() sets only the wall clock, as a time correction does.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1'800'000'000)));

  TimePoint now() const override;
  SteadyTime steadyNow() const override;
  bool sleepFor(const Context& ctx, Duration d) override;

  void advance(Duration d);
  // Steps the wall clock by `d` (which may be negative); waits and the
  // monotonic reading are untouched.
  void stepWall(Duration d);
  void setAutoAdvance(bool on);
  // Number of sleepFor calls begun so far.
  uint64_t sleepsStarted() const;
  // Blocks (really) until at least `n` sleeps have begun; for test set-up.
  void waitForSleeps(uint64_t n) const;
  // Number of threads blocked in sleepFor right now.
  int sleepers() const;

 private:
  mutable Mutex mu_;
  // Time moved, a sleep began, auto-advance changed, or a sleeper's context
  // was cancelled.
  mutable std::condition_variable_any cv_;
  TimePoint now_ GUARDED_BY(mu_);
  SteadyTime steady_ GUARDED_BY(mu_);
  bool autoAdvance_ GUARDED_BY(mu_) = false;
  uint64_t sleepsStarted_ GUARDED_BY(mu_) = 0;
  int sleepers_ GUARDED_BY(mu_) = 0;
};

// Waits `d` on `clock` or until the context is done; true iff the time passed.
bool sleepContext(const Context& ctx, Clock& clock, Duration d);

// Milliseconds since the Unix epoch.
int64_t unixMillis(TimePoint t);

}  // namespace tingchao
