/*
 * Checks that a pool of threads with a bounded queue runs the tasks it accepts, refuses tasks when
 * full, survives a throwing task and drains its queue on destruction. Results are read after
 * WaitIdle or after the pool is destroyed, since tasks run on other threads.
 */
#include "base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>

#include "base/recovery.hpp"

namespace vorn::base {
namespace {

TEST(WorkerPool, RunsEveryTask) {
  WorkerPool pool(4, 1000);
  std::atomic<int> sum = 0;
  // The queue holds 1000, so none of the 500 submissions can be refused. The loop variable is
  // captured by value because it changes before the task runs.
  for (int i = 1; i <= 500; ++i) ASSERT_TRUE(pool.Submit([&sum, i] { sum += i; }));
  pool.WaitIdle();
  EXPECT_EQ(sum.load(), 500 * 501 / 2);
}

TEST(WorkerPool, FullQueueRefusesTasks) {
  WorkerPool pool(1, 2);
  std::latch started(1);
  std::latch release(1);
  ASSERT_TRUE(pool.Submit([&] {
    started.count_down();
    release.wait();
  }));
  // Without this wait the blocking task might still occupy one of the two queue places, and the
  // second empty task would be refused.
  started.wait();  // the only thread is busy
  EXPECT_TRUE(pool.Submit([] {}));
  EXPECT_TRUE(pool.Submit([] {}));
  EXPECT_FALSE(pool.Submit([] {}));  // queue of 2 is full
  release.count_down();
  pool.WaitIdle();
  EXPECT_TRUE(pool.Submit([] {}));
}

TEST(WorkerPool, FailingTaskIsRecoveredAndPoolGoesOn) {
  std::atomic<int> recovered = 0;
  std::string what;
  SetRecoveryHandler([&](std::string_view w, std::string_view, int, std::string_view) {
    what = std::string(w);
    ++recovered;
  });
  WorkerPool pool(1, 10);
  std::atomic<int> ran = 0;
  pool.Submit([] { throw std::runtime_error("task boom"); });
  pool.Submit([&] { ++ran; });
  pool.WaitIdle();
  // The handler refers to locals of this test, so it has to be removed before they go out of
  // scope.
  SetRecoveryHandler(nullptr);
  EXPECT_EQ(recovered.load(), 1);
  EXPECT_EQ(what, "task boom");
  EXPECT_EQ(ran.load(), 1);
}

TEST(WorkerPool, DestructorRunsWhatIsQueued) {
  std::atomic<int> ran = 0;
  {
    WorkerPool pool(1, 100);
    // One thread cannot be relied on to finish 50 tasks before the block ends, so the destructor
    // has to run the remainder.
    for (int i = 0; i < 50; ++i) pool.Submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
  EXPECT_GE(WorkerPool::Shared().Threads(), 4u);
}

}  // namespace
}  // namespace vorn::base
