// Cancellation and deadlines, passed down every call that may wait or talk to
// the network. A Context is a cheap shared handle; cancelling a parent cancels
// its children. Deadlines are monotonic readings of the Clock the context was
// made with.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"

namespace tingchao {

inline constexpr ErrorKind errCanceled{"context canceled"};
inline constexpr ErrorKind errDeadlineExceeded{"context deadline exceeded"};

class Context;
class CancelRegistration;

// Cancels its context; may be called any number of times from any thread.
using CancelFunc = std::function<void()>;

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context background();
  // Same as background().
  Context() : Context(background()) {}

  static std::pair<Context, CancelFunc> withCancel(const Context& parent);
  // A child that is also done once `clock` reaches `deadline`.
  // `deadline` is a monotonic reading of `clock`.
  static std::pair<Context, CancelFunc> withDeadline(const Context& parent, Clock& clock,
                                                     SteadyTime deadline);
  static std::pair<Context, CancelFunc> withTimeout(const Context& parent, Clock& clock,
                                                    Duration timeout);

  // Explicitly cancelled (here or in an ancestor).
  bool cancelled() const;
  // Cancelled or past the deadline.
  bool done() const;
  // Why the context is done, or nothing while it is live.
  std::optional<Error> err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<SteadyTime> deadline() const;
  Clock* deadlineClock() const;

  // Runs `fn` once when the context is cancelled (at once if it already is).
  // Destroying the registration removes `fn` and waits for a running call to
  // finish, so `fn` may refer to state owned by the registrant. Deadlines do
  // not fire callbacks: waiters bound their waits by deadline() themselves.
  [[nodiscard]] CancelRegistration onCancel(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::shared_ptr<Context::State> s, uint64_t id) : s_(std::move(s)), id_(id) {}
  CancelRegistration(CancelRegistration&& o) noexcept : s_(std::move(o.s_)), id_(o.id_) {}
  CancelRegistration& operator=(CancelRegistration&& o) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { reset(); }
  void reset();

 private:
  std::shared_ptr<Context::State> s_;
  uint64_t id_ = 0;
};

}  // namespace tingchao
