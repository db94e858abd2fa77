#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelKeepsFirstReasonAndReachesChildren) {
  Context root;
  Context child = root.WithCancel();
  Context grandchild = child.WithCancel();
  Context sibling = root.WithCancel();
  EXPECT_FALSE(root.Done());
  EXPECT_EQ(root.Reason(), "");

  sibling.Cancel();
  EXPECT_EQ(sibling.Reason(), "context canceled");
  EXPECT_FALSE(root.Done());  // a child never cancels its parent

  root.Cancel("shutting down");
  root.Cancel("again");
  EXPECT_EQ(root.Reason(), "shutting down");
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(grandchild.Reason(), "shutting down");
  EXPECT_EQ(sibling.Reason(), "context canceled");

  // A child made after the cancel is cancelled at once.
  EXPECT_EQ(root.WithCancel().Reason(), "shutting down");
}

TEST(Context, DeadlineOnManualClock) {
  ManualClock clock;
  Context root;
  Context ctx = root.WithTimeout(24h, clock);
  ASSERT_TRUE(ctx.Deadline());
  EXPECT_EQ(*ctx.Deadline(), clock.Now() + 24h);
  Context later = ctx.WithTimeout(48h, clock);
  EXPECT_EQ(*later.Deadline(), *ctx.Deadline());  // the earlier deadline holds

  clock.Advance(24h - 1s);
  EXPECT_FALSE(ctx.Done());
  clock.Advance(1s);
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(ctx.Reason(), "context deadline exceeded");
  EXPECT_EQ(later.Reason(), "context deadline exceeded");
  EXPECT_FALSE(root.Done());

  // A deadline already passed cancels at once.
  EXPECT_EQ(root.WithDeadline(clock.Now(), clock).Reason(), "context deadline exceeded");
}

// A timeout that reaches past the clock's last instant waits until then; the most negative one has
// passed already.
TEST(Context, TimeoutBeyondTheClockStopsAtItsEnds) {
  ManualClock clock;
  Context waits = Context().WithTimeout(Clock::duration::max(), clock);
  ASSERT_TRUE(waits.Deadline());
  EXPECT_EQ(*waits.Deadline(), Clock::time_point::max());
  EXPECT_FALSE(waits.Done());
  Context passed = Context().WithTimeout(Clock::duration::min(), clock);
  EXPECT_EQ(passed.Reason(), "context deadline exceeded");
}

TEST(Context, ChildKeepsParentDeadlineAlive) {
  ManualClock clock;
  Context c = Context().WithTimeout(5s, clock).WithCancel();  // the parent handle is gone at once
  clock.Advance(5s);
  EXPECT_EQ(c.Reason(), "context deadline exceeded");
}

TEST(Context, CancelBeforeDeadlineWithdrawsTimer) {
  ManualClock clock;
  Context ctx = Context().WithTimeout(5s, clock);
  EXPECT_EQ(clock.Pending(), 1u);
  ctx.Cancel("stop");
  EXPECT_EQ(clock.Pending(), 0u);
  clock.Advance(10s);
  EXPECT_EQ(ctx.Reason(), "stop");
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  Context ctx;
  EXPECT_FALSE(ctx.WaitFor(1ms));
  std::thread t([&] { ctx.Cancel("done"); });
  ctx.Wait();
  t.join();
  EXPECT_TRUE(ctx.WaitFor(1h));
  EXPECT_EQ(ctx.Reason(), "done");
}

TEST(Context, RealTimeoutCancels) {
  Context ctx = Context().WithTimeout(1ms);
  ctx.Wait();
  EXPECT_EQ(ctx.Reason(), "context deadline exceeded");
}

TEST(Context, CancelCallbacks) {
  Context ctx;
  int calls = 0;
  auto removed = ctx.OnCancel([&] { calls += 100; });
  ctx.OnCancel([&] { ++calls; });
  ctx.RemoveOnCancel(removed);
  ctx.Cancel();
  ctx.Cancel();
  EXPECT_EQ(calls, 1);
  ctx.OnCancel([&] { ++calls; });  // already cancelled: runs at once
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vorn::base
