#pragma once
// One-shot and periodic timers on an injectable clock. A timer either calls a function (on the
// clock's thread; keep it short) or, in the channel form, puts the firing time into a channel of
// capacity 1 (a tick that finds the channel full is dropped). Stop and Reset also take back a
// firing that nobody received yet.

#include <chrono>
#include <functional>
#include <memory>

#include "base/channel.hpp"
#include "base/clock.hpp"

namespace vorn::base {

class Timer {
 public:
  using duration = Clock::duration;

  // Calls fn once after d (under the recovery guard).
  Timer(duration d, std::function<void()> fn, Clock& clock = SteadyClock::Instance());
  // Channel form: Fired() receives the firing time.
  explicit Timer(duration d, Clock& clock = SteadyClock::Instance());
  // Stops the timer; waits for a call that is running on another thread.
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // True when the timer was stopped before it fired.
  bool Stop();
  // Stops and starts again with d; true when it was still pending.
  bool Reset(duration d);
  Channel<Clock::time_point>& Fired();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class Ticker {
 public:
  using duration = Clock::duration;

  // Calls fn every period (under the recovery guard); the first call one period from now.
  Ticker(duration period, std::function<void()> fn, Clock& clock = SteadyClock::Instance());
  // Channel form: Ticks() receives the tick times.
  explicit Ticker(duration period, Clock& clock = SteadyClock::Instance());
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  void Stop();
  // Stops and starts again with a new period.
  void Reset(duration period);
  Channel<Clock::time_point>& Ticks();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vorn::base
