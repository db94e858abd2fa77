#pragma once
// Injectable clocks. A Clock tells the time and runs scheduled calls when their time comes.
// SteadyClock is the real clock (one scheduler thread for the process); ManualClock is moved by hand
// in tests: Advance() runs every call that falls due, in time order, on the calling thread.
//
// Scheduled calls must be short: they run on the clock's thread (SteadyClock) or inside Advance
// (ManualClock). Hand longer work to a task, a channel or the worker pool.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace vorn::base {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  using SchedId = std::uint64_t;

  virtual ~Clock() = default;
  // Monotonic time.
  virtual time_point Now() const = 0;
  // Wall-clock time matching Now() (ManualClock: its start wall time plus the time advanced).
  virtual std::chrono::system_clock::time_point WallNow() const = 0;
  // Runs fn once when Now() reaches `when`: SteadyClock on its thread (at once when the time has
  // passed), ManualClock within the Advance that reaches it (Advance(0) for a time already passed).
  // fn never runs inside Schedule itself, so callers may hold their own locks.
  virtual SchedId Schedule(time_point when, std::function<void()> fn) = 0;
  // Withdraws a scheduled call; true when it had not started and now never will.
  virtual bool Unschedule(SchedId id) = 0;

  // Blocks the caller until Now() reaches `when`.
  void SleepUntil(time_point when);
  void SleepFor(duration d) { SleepUntil(Now() + d); }
};

// The calls a clock has scheduled, in due order (ties in the order they were scheduled). Not
// locked: each clock guards its own.
class ScheduleQueue {
 public:
  using time_point = Clock::time_point;
  using SchedId = Clock::SchedId;

  SchedId Add(time_point when, std::function<void()> fn);
  // True when the call was still waiting.
  bool Remove(SchedId id);
  bool Empty() const { return calls_.empty(); }
  std::size_t Size() const { return calls_.size(); }
  // Number of calls due at or before `by`.
  std::size_t CountDueBy(time_point by) const;
  // Due time of the first call; the queue must not be empty.
  time_point FirstDue() const { return calls_.begin()->first; }
  // Takes the first call out of the queue; the queue must not be empty.
  std::function<void()> PopFirst();

 private:
  std::multimap<time_point, std::pair<SchedId, std::function<void()>>> calls_;
  std::map<SchedId, time_point> due_;
  SchedId next_ = 1;
};

class SteadyClock final : public Clock {
 public:
  // The process-wide real clock. Its timer thread starts with it, so that no later Schedule (on a
  // link's own thread, at a time of shortage) has a thread to start.
  static SteadyClock& Instance();

  time_point Now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() const override { return std::chrono::system_clock::now(); }
  SchedId Schedule(time_point when, std::function<void()> fn) override;
  bool Unschedule(SchedId id) override;

 private:
  SteadyClock() = default;
  // Starts the timer thread when it is not running; throws when it cannot start. Under mutex_.
  void startLocked();
  void Run();

  std::mutex mutex_;
  std::condition_variable cv_;
  ScheduleQueue queue_;
  bool started_ = false;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1),
                       std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::now());

  time_point Now() const override;
  std::chrono::system_clock::time_point WallNow() const override;
  SchedId Schedule(time_point when, std::function<void()> fn) override;
  bool Unschedule(SchedId id) override;

  // Moves the time forward by d, running each call that falls due in time order (with Now() set to
  // its due time while it runs); calls scheduled by those calls run too when they fall in the span.
  void Advance(duration d);
  // Sets the wall clock forward (or back, for a negative d) as the system's time setting would: Now()
  // and the calls waiting stay where they are.
  void StepWall(std::chrono::system_clock::duration d);
  // Number of calls waiting.
  std::size_t Pending() const;
  // Blocks until at least n calls are waiting (for tests whose other thread is about to sleep).
  void WaitForPending(std::size_t n) const;
  // The same, counting only the calls due at or before `by`: a call due later (a long period that
  // another task is about to withdraw) is not taken for one of them.
  void WaitForPending(std::size_t n, time_point by) const;
  // Blocks until a call is waiting that is not yet due, running the calls due meanwhile (for a test
  // whose other thread sleeps on this clock again after each wake, reading the time in between).
  void WaitForSleeper();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  time_point now_;
  std::chrono::system_clock::time_point wallStart_;
  time_point start_;
  ScheduleQueue queue_;
};

}  // namespace vorn::base
