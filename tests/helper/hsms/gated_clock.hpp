#pragma once
// A real clock that can hold one task at its next log line. The engine logger reads WallNow at the
// start of every line, so a logger stamped by this clock stops a chosen task there: once armed with a
// thread name and a count, the count-th WallNow called on a thread of that name waits until Release.
// Tests use it to let another task run a whole step in between, in a fixed order.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "base/clock.hpp"

namespace vorn::hsms::testing {

class GatedClock final : public base::Clock {
 public:
  time_point Now() const override { return real().Now(); }
  std::chrono::system_clock::time_point WallNow() const override {
    Hold();
    return real().WallNow();
  }
  SchedId Schedule(time_point when, std::function<void()> fn) override { return real().Schedule(when, std::move(fn)); }
  bool Unschedule(SchedId id) override { return real().Unschedule(id); }

  // Holds the count-th line (from 1) that a thread named `threadName` writes from now on.
  void Arm(std::string threadName, int count = 1) {
    std::lock_guard lock(mutex_);
    name_ = std::move(threadName);
    left_ = count;
    held_ = released_ = false;
  }
  // Waits (bounded) until the armed thread is held; false when it never came.
  bool WaitHeld(std::chrono::steady_clock::duration limit) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return held_; });
  }
  // Lets the held thread go on; a thread that comes later is not held.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

  // Names the calling thread (at most 15 characters count).
  static void NameThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

 private:
  static base::Clock& real() { return base::SteadyClock::Instance(); }

  void Hold() const {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    std::unique_lock lock(mutex_);
    if (released_ || left_ <= 0 || name_ != buf || --left_ > 0) return;
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::string name_;
  mutable int left_ = 0;
  mutable bool held_ = false;
  bool released_ = false;
};

}  // namespace vorn::hsms::testing
