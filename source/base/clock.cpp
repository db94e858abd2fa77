#include "base/clock.hpp"

#include <iterator>
#include <memory>

#include "base/recovery.hpp"

namespace vorn::base {

void Clock::SleepUntil(time_point when) {
  struct Wake {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto wake = std::make_shared<Wake>();
  Schedule(when, [wake] {
    std::lock_guard lock(wake->m);
    wake->done = true;
    wake->cv.notify_all();
  });
  std::unique_lock lock(wake->m);
  wake->cv.wait(lock, [&] { return wake->done; });
}

// ---------------------------------------------------------------------------------------------
// ScheduleQueue

ScheduleQueue::SchedId ScheduleQueue::Add(time_point when, std::function<void()> fn) {
  const SchedId id = next_++;
  calls_.emplace(when, std::make_pair(id, std::move(fn)));
  due_.emplace(id, when);
  return id;
}

bool ScheduleQueue::Remove(SchedId id) {
  auto it = due_.find(id);
  if (it == due_.end()) return false;
  auto [lo, hi] = calls_.equal_range(it->second);
  for (auto q = lo; q != hi; ++q) {
    if (q->second.first == id) {
      calls_.erase(q);
      break;
    }
  }
  due_.erase(it);
  return true;
}

std::size_t ScheduleQueue::CountDueBy(time_point by) const {
  return static_cast<std::size_t>(std::distance(calls_.begin(), calls_.upper_bound(by)));
}

std::function<void()> ScheduleQueue::PopFirst() {
  auto first = calls_.begin();
  std::function<void()> fn = std::move(first->second.second);
  due_.erase(first->second.first);
  calls_.erase(first);
  return fn;
}

// ---------------------------------------------------------------------------------------------
// SteadyClock

SteadyClock& SteadyClock::Instance() {
  // Never destroyed: timers may still be scheduled while static objects go away at exit.
  static SteadyClock* clock = [] {
    auto* made = new SteadyClock();
    // The thread starts with the clock, while its user is setting up: started by the first timer
    // instead, it could come due on a thread that ends a link, when threads have run out, and the
    // failure would end that thread's work half done. A start that fails here is tried again by the
    // next Schedule.
    try {
      std::lock_guard lock(made->mutex_);
      made->startLocked();
    } catch (...) {
    }
    return made;
  }();
  return *clock;
}

void SteadyClock::startLocked() {
  if (started_) return;
  // Marked once the thread is there: a start that fails (threads ran out) throws to this caller,
  // and the next one starts it, instead of no timer of the process ever firing.
  std::thread([this] { Run(); }).detach();
  started_ = true;
}

Clock::SchedId SteadyClock::Schedule(time_point when, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  startLocked();
  const SchedId id = queue_.Add(when, std::move(fn));
  cv_.notify_one();
  return id;
}

bool SteadyClock::Unschedule(SchedId id) {
  std::lock_guard lock(mutex_);
  return queue_.Remove(id);
}

void SteadyClock::Run() {
  SetThreadName("vorn-timers");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.Empty()) {
      cv_.wait(lock);
      continue;
    }
    if (const time_point due = queue_.FirstDue(); due > std::chrono::steady_clock::now()) {
      // Copy the due time: Unschedule may erase the entry while this thread waits.
      cv_.wait_until(lock, due);
      continue;
    }
    std::function<void()> fn = queue_.PopFirst();
    lock.unlock();
    Guard(fn);
    fn = nullptr;
    lock.lock();
  }
}

// ---------------------------------------------------------------------------------------------
// ManualClock

ManualClock::ManualClock(time_point start, std::chrono::system_clock::time_point wallStart)
    : now_(start), wallStart_(wallStart), start_(start) {}

Clock::time_point ManualClock::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point ManualClock::WallNow() const {
  std::lock_guard lock(mutex_);
  return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
}

Clock::SchedId ManualClock::Schedule(time_point when, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  const SchedId id = queue_.Add(when, std::move(fn));
  cv_.notify_all();
  return id;
}

bool ManualClock::Unschedule(SchedId id) {
  std::lock_guard lock(mutex_);
  if (!queue_.Remove(id)) return false;
  cv_.notify_all();
  return true;
}

void ManualClock::Advance(duration d) {
  if (d < duration::zero()) d = duration::zero();
  std::unique_lock lock(mutex_);
  const time_point target = now_ + d;
  for (;;) {
    if (queue_.Empty() || queue_.FirstDue() > target) break;
    if (queue_.FirstDue() > now_) now_ = queue_.FirstDue();
    std::function<void()> fn = queue_.PopFirst();
    cv_.notify_all();
    lock.unlock();
    Guard(fn);
    fn = nullptr;
    lock.lock();
  }
  now_ = target;
}

void ManualClock::StepWall(std::chrono::system_clock::duration d) {
  std::lock_guard lock(mutex_);
  wallStart_ += d;
}

std::size_t ManualClock::Pending() const {
  std::lock_guard lock(mutex_);
  return queue_.Size();
}

void ManualClock::WaitForPending(std::size_t n) const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return queue_.Size() >= n; });
}

void ManualClock::WaitForPending(std::size_t n, time_point by) const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return queue_.CountDueBy(by) >= n; });
}

void ManualClock::WaitForSleeper() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !queue_.Empty(); });
      if (queue_.FirstDue() > now_) return;
    }
    Advance(duration::zero());
  }
}

}  // namespace vorn::base
