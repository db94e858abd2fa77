#include "base/clock.hpp"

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
// SteadyClock

SteadyClock& SteadyClock::Instance() {
  // Never destroyed: timers may still be scheduled while static objects go away at exit.
  static SteadyClock* clock = new SteadyClock();
  return *clock;
}

Clock::SchedId SteadyClock::Schedule(time_point when, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (!started_) {
    started_ = true;
    std::thread([this] { Run(); }).detach();
  }
  SchedId id = next_++;
  queue_.emplace(when, std::make_pair(id, std::move(fn)));
  index_.emplace(id, when);
  cv_.notify_one();
  return id;
}

bool SteadyClock::Unschedule(SchedId id) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(id);
  if (it == index_.end()) return false;
  auto [lo, hi] = queue_.equal_range(it->second);
  for (auto q = lo; q != hi; ++q) {
    if (q->second.first == id) {
      queue_.erase(q);
      break;
    }
  }
  index_.erase(it);
  return true;
}

void SteadyClock::Run() {
  SetThreadName("vorn-timers");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    if (const time_point due = first->first; due > std::chrono::steady_clock::now()) {
      // Copy the due time: Unschedule may erase the entry while this thread waits.
      cv_.wait_until(lock, due);
      continue;
    }
    std::function<void()> fn = std::move(first->second.second);
    index_.erase(first->second.first);
    queue_.erase(first);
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
  SchedId id = next_++;
  queue_.emplace(when, std::make_pair(id, std::move(fn)));
  index_.emplace(id, when);
  cv_.notify_all();
  return id;
}

bool ManualClock::Unschedule(SchedId id) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(id);
  if (it == index_.end()) return false;
  auto [lo, hi] = queue_.equal_range(it->second);
  for (auto q = lo; q != hi; ++q) {
    if (q->second.first == id) {
      queue_.erase(q);
      break;
    }
  }
  index_.erase(it);
  cv_.notify_all();
  return true;
}

void ManualClock::Advance(duration d) {
  if (d < duration::zero()) d = duration::zero();
  std::unique_lock lock(mutex_);
  const time_point target = now_ + d;
  for (;;) {
    auto first = queue_.begin();
    if (first == queue_.end() || first->first > target) break;
    if (first->first > now_) now_ = first->first;
    std::function<void()> fn = std::move(first->second.second);
    index_.erase(first->second.first);
    queue_.erase(first);
    cv_.notify_all();
    lock.unlock();
    Guard(fn);
    fn = nullptr;
    lock.lock();
  }
  now_ = target;
}

std::size_t ManualClock::Pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void ManualClock::WaitForPending(std::size_t n) const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return queue_.size() >= n; });
}

}  // namespace vorn::base
