#include "base/timer.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/recovery.hpp"

namespace vorn::base {

namespace timer_detail {

// What Timer and Ticker share: the pending schedule, the running call, and the channel form.
struct Schedule {
  explicit Schedule(Clock& c, std::function<void()> f) : clock(c), fn(std::move(f)) {}

  Clock& clock;
  std::function<void()> fn;  // empty for the channel form
  Channel<Clock::time_point> channel{1};
  std::mutex mutex;
  std::condition_variable idle;
  Clock::SchedId id = 0;
  std::uint64_t generation = 0;  // bumped by every stop, so a late firing of an old schedule is ignored
  bool pending = false;
  bool running = false;
  std::thread::id runner;

  // Under mutex: withdraws the pending schedule; true when one was pending.
  bool StopLocked() {
    bool was = pending;
    pending = false;
    ++generation;
    if (id) clock.Unschedule(id);
    id = 0;
    while (channel.TryReceive()) {
    }
    return was;
  }

  // Runs the call of one firing outside the lock.
  void Fire(std::unique_lock<std::mutex>& lock, Clock::time_point when) {
    running = true;
    runner = std::this_thread::get_id();
    lock.unlock();
    if (fn) {
      Guard(fn);
    } else {
      channel.TrySend(when);
    }
    lock.lock();
    running = false;
    idle.notify_all();
  }

  // Under mutex: waits for a call running on another thread.
  void WaitIdle(std::unique_lock<std::mutex>& lock) {
    if (runner == std::this_thread::get_id()) return;
    idle.wait(lock, [&] { return !running; });
  }
};

}  // namespace timer_detail

using timer_detail::Schedule;

// ---------------------------------------------------------------------------------------------
// Timer

struct Timer::State : Schedule {
  using Schedule::Schedule;

  void Start(std::shared_ptr<State> self, duration d) {
    pending = true;
    std::uint64_t gen = generation;
    std::weak_ptr<State> weak = self;
    Clock::time_point when = clock.Now() + d;
    id = clock.Schedule(when, [weak, gen, when] {
      auto s = weak.lock();
      if (!s) return;
      std::unique_lock lock(s->mutex);
      if (gen != s->generation || !s->pending) return;
      s->pending = false;
      s->id = 0;
      s->Fire(lock, when);
    });
  }
};

Timer::Timer(duration d, std::function<void()> fn, Clock& clock)
    : state_(std::make_shared<State>(clock, std::move(fn))) {
  std::lock_guard lock(state_->mutex);
  state_->Start(state_, d);
}

Timer::Timer(duration d, Clock& clock) : Timer(d, nullptr, clock) {}

Timer::~Timer() {
  std::unique_lock lock(state_->mutex);
  state_->StopLocked();
  state_->WaitIdle(lock);
}

bool Timer::Stop() {
  std::lock_guard lock(state_->mutex);
  return state_->StopLocked();
}

bool Timer::Reset(duration d) {
  std::lock_guard lock(state_->mutex);
  bool was = state_->StopLocked();
  state_->Start(state_, d);
  return was;
}

Channel<Clock::time_point>& Timer::Fired() { return state_->channel; }

// ---------------------------------------------------------------------------------------------
// Ticker

struct Ticker::State : Schedule {
  using Schedule::Schedule;
  duration period{};

  void Arm(std::shared_ptr<State> self, Clock::time_point when) {
    std::uint64_t gen = generation;
    std::weak_ptr<State> weak = self;
    id = clock.Schedule(when, [weak, gen, when] {
      auto s = weak.lock();
      if (!s) return;
      std::unique_lock lock(s->mutex);
      if (gen != s->generation || !s->pending) return;
      // Next tick one period after this one; ticks that a slow clock thread missed are skipped.
      Clock::time_point next = when + s->period;
      Clock::time_point now = s->clock.Now();
      while (next <= now) next += s->period;
      s->Arm(s, next);
      s->Fire(lock, when);
    });
  }

  void Start(std::shared_ptr<State> self, duration p) {
    period = p > duration::zero() ? p : duration(1);
    pending = true;
    Arm(std::move(self), clock.Now() + period);
  }
};

Ticker::Ticker(duration period, std::function<void()> fn, Clock& clock)
    : state_(std::make_shared<State>(clock, std::move(fn))) {
  std::lock_guard lock(state_->mutex);
  state_->Start(state_, period);
}

Ticker::Ticker(duration period, Clock& clock) : Ticker(period, nullptr, clock) {}

Ticker::~Ticker() {
  std::unique_lock lock(state_->mutex);
  state_->StopLocked();
  state_->WaitIdle(lock);
}

void Ticker::Stop() {
  std::lock_guard lock(state_->mutex);
  state_->StopLocked();
}

void Ticker::Reset(duration period) {
  std::lock_guard lock(state_->mutex);
  state_->StopLocked();
  state_->Start(state_, period);
}

Channel<Clock::time_point>& Ticker::Ticks() { return state_->channel; }

}  // namespace vorn::base
