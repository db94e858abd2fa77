#pragma once
// Cancellation: a Context is a cheap handle to shared state that is cancelled once, with a reason
// text. Children are cancelled with their parent; a deadline cancels with "context deadline
// exceeded". Cancel() without a reason gives "context canceled".

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"

namespace vorn::base {

inline constexpr const char* kContextCanceled = "context canceled";
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

class Context {
 public:
  using time_point = Clock::time_point;
  using duration = Clock::duration;
  using CallbackId = std::uint64_t;

  // A fresh root context, cancelled only by Cancel().
  Context();

  // A child cancelled with this context, or by itself.
  Context WithCancel() const;
  // A child that is also cancelled when `clock` reaches `deadline`.
  Context WithDeadline(time_point deadline, Clock& clock = SteadyClock::Instance()) const;
  // The deadline is `timeout` after the clock's time, or the clock's last instant when that lies beyond.
  Context WithTimeout(duration timeout, Clock& clock = SteadyClock::Instance()) const;

  // Cancels this context and its children; the first reason stays. Safe from any thread.
  void Cancel(std::string reason = kContextCanceled) const;
  bool Done() const;
  // The cancel reason; empty while not cancelled.
  std::string Reason() const;
  std::optional<time_point> Deadline() const;

  // Blocks until cancelled.
  void Wait() const;
  // Blocks until cancelled or until the time passed (real time); true when cancelled.
  bool WaitFor(duration d) const;
  bool WaitUntil(std::chrono::steady_clock::time_point t) const;

  // Runs fn when the context is cancelled (at once, on this thread, when it already is). fn runs on
  // the cancelling thread under the context's lock: it must be short and must not call back into
  // this context. RemoveOnCancel waits for a running fn to finish.
  CallbackId OnCancel(std::function<void()> fn) const;
  void RemoveOnCancel(CallbackId id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vorn::base
