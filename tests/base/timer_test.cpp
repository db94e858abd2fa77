/*
 * Drives one-shot timers and repeating tickers with a clock moved by hand, so hours pass without
 * waiting. A timer delivers either by calling a function or by putting its due time in a channel,
 * and both forms are covered. Tests on the manual clock read plain counters right after Advance,
 * so they rely on due callbacks having finished when it returns. Clock and counters are declared
 * before the timers that refer to them, so they are destroyed after them.
 */
#include "base/timer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "capture_output.hpp"

namespace vorn::base {
namespace {

using namespace std::chrono_literals;

TEST(Timer, FiresOnceWhenManualClockReachesIt) {
  ManualClock clock;
  int fired = 0;
  Timer t(90s, [&] { ++fired; }, clock);
  // The due time is inclusive: at 89 s nothing runs, and at exactly 90 s the callback does.
  clock.Advance(89s);
  EXPECT_EQ(fired, 0);
  clock.Advance(1s);
  EXPECT_EQ(fired, 1);
  clock.Advance(1h);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(t.Stop());  // already fired
}

TEST(Timer, StopAndReset) {
  ManualClock clock;
  int fired = 0;
  Timer t(10s, [&] { ++fired; }, clock);
  // Stop tells whether it cancelled a pending call, so the second Stop returns false.
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Stop());
  clock.Advance(1min);
  EXPECT_EQ(fired, 0);

  EXPECT_FALSE(t.Reset(10s));  // was stopped
  clock.Advance(5s);
  EXPECT_TRUE(t.Reset(10s));   // pending: starts over from now
  // The clock stands at 65 s here and the second Reset moved the due time from 70 s to 75 s. At 74
  // s the old due time has passed without a call, and one more second fires the timer.
  clock.Advance(9s);
  EXPECT_EQ(fired, 0);
  clock.Advance(1s);
  EXPECT_EQ(fired, 1);
  // False reports only that nothing was pending. The timer is armed all the same and fires a
  // second time.
  EXPECT_FALSE(t.Reset(1s));   // had fired
  clock.Advance(1s);
  EXPECT_EQ(fired, 2);
}

TEST(Timer, ChannelForm) {
  ManualClock clock;
  Timer t(2s, clock);
  EXPECT_EQ(t.Fired().TryReceive(), std::nullopt);
  const auto due = clock.Now() + 2s;
  clock.Advance(3s);
  // The channel carries the time the timer was due, 2 s, and not the 3 s the clock had reached
  // after the Advance.
  EXPECT_EQ(t.Fired().TryReceive(), due);
}

TEST(Timer, DestroyedTimerNeverFires) {
  ManualClock clock;
  int fired = 0;
  { Timer t(1s, [&] { ++fired; }, clock); }
  clock.Advance(2s);
  EXPECT_EQ(fired, 0);
  // Destroying the timer also removes its entry from the clock, so no call is left that could
  // touch the gone timer.
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(Timer, DestroyedFromItsOwnCallback) {
  // The destructor waits only for a call on another thread, never for the one it is called from.
  ManualClock clock;
  int fired = 0;
  std::unique_ptr<Timer> t;
  t = std::make_unique<Timer>(1s, [&] {
    // The count goes up before the reset, because destroying the Timer may destroy the closure
    // whose captures this line uses.
    ++fired;
    t.reset();
  }, clock);
  clock.Advance(1s);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(t, nullptr);
}

TEST(Ticker, DestroyedFromItsOwnCallback) {
  ManualClock clock;
  int ticks = 0;
  std::unique_ptr<Ticker> t;
  t = std::make_unique<Ticker>(1s, [&] {
    if (++ticks == 2) t.reset();
  }, clock);
  // Ten periods are due in this one Advance. After the second tick destroys the ticker, the other
  // eight must not run or be scheduled again.
  clock.Advance(10s);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(t, nullptr);
}

TEST(Timer, FailingCallbackIsRecovered) {
  ManualClock clock;
  int after = 0;
  Timer bad(1s, [] { throw std::runtime_error("timer boom"); }, clock);
  Timer good(2s, [&] { ++after; }, clock);
  // Both timers come due within one Advance, the throwing one first. Its exception must neither
  // leave Advance nor keep the later callback from running.
  const std::string err = vorn::testing::CaptureErrorOutput([&] { clock.Advance(2s); });
  EXPECT_NE(err.find("err: timer boom"), std::string::npos) << err;
  EXPECT_EQ(after, 1);
}

TEST(Timer, RealClockFires) {
  Timer t(1ms);
  // The 30 s is an upper limit for a slow machine. The wait ends as soon as the timer fires.
  EXPECT_TRUE(t.Fired().ReceiveFor(30s));
  std::atomic<int> fired = 0;
  // Room for one item lets TrySend succeed even if the test thread is not waiting yet. The
  // callback counts before it sends, so the count is in place once the item arrives.
  Channel<int> done(1);
  Timer f(1ms, [&] {
    ++fired;
    done.TrySend(1);
  });
  EXPECT_TRUE(done.ReceiveFor(30s));
  EXPECT_EQ(fired.load(), 1);
}

TEST(Ticker, TicksEveryPeriodUntilStopped) {
  ManualClock clock;
  int ticks = 0;
  Ticker t(1h, [&] { ++ticks; }, clock);
  clock.Advance(3h + 30min);
  EXPECT_EQ(ticks, 3);
  // Reset drops the half period already elapsed. From 3h30 the next ticks come at 3h40, 3h50 and
  // 4h00, which raises the count from 3 to 6.
  t.Reset(10min);
  clock.Advance(30min);
  EXPECT_EQ(ticks, 6);
  t.Stop();
  clock.Advance(10h);
  EXPECT_EQ(ticks, 6);
}

TEST(Ticker, ChannelFormDropsTicksNobodyTook) {
  ManualClock clock;
  Ticker t(1s, clock);
  const auto first = clock.Now() + 1s;
  // Five ticks come due but the channel keeps one, the oldest; ticks 2 to 5 are lost. After it is
  // taken there is room again, and the next tick received is the sixth, at first + 5s.
  clock.Advance(5s);
  EXPECT_EQ(t.Ticks().Size(), 1u);
  EXPECT_EQ(t.Ticks().TryReceive(), first);
  clock.Advance(1s);
  EXPECT_EQ(t.Ticks().TryReceive(), first + 5s);
}

TEST(Ticker, StopFromItsOwnCallback) {
  ManualClock clock;
  int ticks = 0;
  Ticker* self = nullptr;
  Ticker t(1s, [&] {
    if (++ticks == 2) self->Stop();
  }, clock);
  // The pointer is set after construction but before the first Advance, and no tick can run on the
  // manual clock before that.
  self = &t;
  clock.Advance(10s);
  EXPECT_EQ(ticks, 2);
}

TEST(ManualClock, SleepUntilWakesOnAdvance) {
  ManualClock clock;
  const auto start = clock.Now();
  const auto wallStart = clock.WallNow();
  std::atomic<bool> woke = false;
  std::thread sleeper([&] {
    clock.SleepFor(24h);
    woke = true;
  });
  // The sleeper must be registered before time moves. If Advance(23h) came first, the sleeper
  // would compute its deadline from there, at 47 h after the start, and join would never return
  // because the clock stops at 24 h.
  clock.WaitForPending(1);
  clock.Advance(23h);
  EXPECT_FALSE(woke.load());
  clock.Advance(1h);
  sleeper.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(clock.Now() - start, 24h);
  EXPECT_EQ(clock.WallNow() - wallStart, 24h);
}

// A wait for calls due by a time counts none due later: a timer of a long period scheduled first
// does not stand in for a short one still to come.
TEST(ManualClock, CallsDueByATimeCountNoneDueLater) {
  ScheduleQueue queue;
  const Clock::time_point start{};
  (void)queue.Add(start + 30s, [] {});
  const auto ten = queue.Add(start + 10s, [] {});
  (void)queue.Add(start + 3s, [] {});
  // The bound is inclusive: by 9 s one call is due, by 10 s two. The calls were added in the order
  // 30, 10, 3, so the count follows due times and not insertion order.
  const std::vector<std::pair<std::chrono::seconds, std::size_t>> cases = {
      {0s, 0}, {3s, 1}, {9s, 1}, {10s, 2}, {29s, 2}, {30s, 3}, {24h, 3}};
  for (const auto& [by, count] : cases) EXPECT_EQ(queue.CountDueBy(start + by), count) << by.count();
  ASSERT_TRUE(queue.Remove(ten));
  EXPECT_EQ(queue.CountDueBy(start + 10s), 1u);

  ManualClock clock;
  (void)clock.Schedule(clock.Now() + 30s, [] {});
  (void)clock.Schedule(clock.Now() + 3s, [] {});
  // The 3 s call satisfies this wait by itself. Pending still counts both calls, because it has no
  // time limit.
  clock.WaitForPending(1, clock.Now() + 10s);
  EXPECT_EQ(clock.Pending(), 2u);
}

}  // namespace
}  // namespace vorn::base
