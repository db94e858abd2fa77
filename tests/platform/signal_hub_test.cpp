/*
 * Tests the process-wide signal hub with real signals that the program sends to itself. The first
 * test installs the hub and checks the signal mask and the SIGPIPE setting; the others subscribe
 * handlers, raise SIGINT or SIGTERM, and wait for delivery through promises, futures or a
 * condition variable. The hub outlives each test while handlers may refer to its locals, so
 * subscriptions are removed at the end.
 */
#include "platform/signal_hub.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace vorn::platform {
namespace {

using namespace std::chrono_literals;

bool Blocked(int signo) {
  // With a null set pthread_sigmask ignores SIG_BLOCK and only reports the calling thread's mask.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signo) == 1;
}

TEST(SignalHub, InstallBlocksSignalsAndIgnoresSigpipe) {
  SignalHub::Install();
  EXPECT_TRUE(Blocked(SIGINT));
  EXPECT_TRUE(Blocked(SIGTERM));
  bool inherited = false;
  // A new thread inherits the mask of its creator, so blocking before threads start covers them
  // too. The join makes the result ready to read.
  std::thread([&] { inherited = Blocked(SIGTERM); }).join();
  EXPECT_TRUE(inherited);
  struct sigaction sa {};
  sigaction(SIGPIPE, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
}

TEST(SignalHub, SigtermReachesEverySubscriber) {
  SignalHub& hub = SignalHub::Instance();
  std::promise<int> first, second;
  std::atomic<int> removedCalls = 0;
  // A promise takes one value only, so a second delivery of the same signal would throw in the
  // handler.
  auto a = hub.Subscribe([&](int signo) { first.set_value(signo); });
  auto b = hub.Subscribe([&](int signo) { second.set_value(signo); });
  auto c = hub.Subscribe([&](int) { ++removedCalls; });
  hub.Unsubscribe(c);

  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  // Asking for the future after the signal is fine, since the promise keeps a value that was set
  // earlier.
  auto f1 = first.get_future();
  auto f2 = second.get_future();
  ASSERT_EQ(f1.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(f2.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(f1.get(), SIGTERM);
  EXPECT_EQ(f2.get(), SIGTERM);
  hub.Unsubscribe(a);
  hub.Unsubscribe(b);
  EXPECT_EQ(removedCalls.load(), 0);
}

TEST(SignalHub, WaitForSignalReturnsSignalOrZeroOnCancel) {
  SignalHub& hub = SignalHub::Instance();
  // Keeps signals raised before WaitForSignal subscribes from ending the test program.
  auto keeper = hub.Subscribe([](int) {});

  // A signal raised before this call subscribes may pass it by, so the loop raises SIGINT about
  // every 10 ms until the call returns.
  auto waiting = std::async(std::launch::async, [&] { return hub.WaitForSignal(base::Context()); });
  while (waiting.wait_for(10ms) != std::future_status::ready) kill(getpid(), SIGINT);
  EXPECT_EQ(waiting.get(), SIGINT);

  base::Context ctx;
  auto cancelled = std::async(std::launch::async, [&] { return hub.WaitForSignal(ctx); });
  // May come before or after the wait begins; the result must be 0 either way.
  ctx.Cancel();
  EXPECT_EQ(cancelled.get(), 0);
  hub.Unsubscribe(keeper);
}

TEST(SignalHub, SignalsTakenByAThreadThatDoesNotBlockThemStillArrive) {
  SignalHub& hub = SignalHub::Instance();
  std::mutex m;
  std::condition_variable cv;
  int seen = 0;
  auto counter = hub.Subscribe([&](int) {
    std::lock_guard lock(m);
    ++seen;
    cv.notify_all();
  });
  // A thread started before the hub, or one that unblocked the signals, competes with the hub's
  // own reader for each signal; whichever takes it, it must reach the subscribers.
  std::atomic<bool> stop = false;
  std::thread open([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    while (!stop) std::this_thread::sleep_for(50us);
  });
  // No ASSERT before the join: the competing thread must be joined on every way out.
  bool arrived = true;
  // Pending signals of one kind merge into one, so each SIGINT must be counted before the next is
  // raised.
  for (int i = 1; i <= 300 && arrived; ++i) {
    EXPECT_EQ(kill(getpid(), SIGINT), 0);
    std::unique_lock lock(m);
    arrived = cv.wait_for(lock, 20s, [&] { return seen >= i; });
    EXPECT_TRUE(arrived) << "signal " << i << " never arrived";
  }
  stop = true;
  open.join();
  hub.Unsubscribe(counter);
}

}  // namespace
}  // namespace vorn::platform
