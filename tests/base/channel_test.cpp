#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vorn::base {
namespace {

using namespace std::chrono_literals;

// Gives a started thread the chance to block; correctness never depends on it.
void LetOthersRun() { std::this_thread::sleep_for(20ms); }

TEST(Channel, BufferedKeepsOrderAndFullChannelDrops) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.Send(2));
  EXPECT_FALSE(ch.TrySend(3));  // full: dropped
  EXPECT_EQ(ch.Size(), 2u);
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_EQ(ch.Receive(), 2);
  EXPECT_EQ(ch.TryReceive(), std::nullopt);
}

TEST(Channel, CloseDrainsThenReportsClosed) {
  Channel<std::string> ch(3);
  ch.Send("a");
  ch.Send("b");
  EXPECT_TRUE(ch.Close());
  EXPECT_FALSE(ch.Close());
  EXPECT_FALSE(ch.Send("c"));
  EXPECT_FALSE(ch.TrySend("c"));
  EXPECT_EQ(ch.Receive(), "a");
  EXPECT_EQ(ch.ReceiveFor(1s).value, "b");
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_TRUE(ch.ReceiveFor(1s).Closed());
}

TEST(Channel, CloseWakesBlockedReceiverAndSender) {
  Channel<int> in(1);
  std::optional<int> got = 5;
  std::thread receiver([&] { got = in.Receive(); });
  LetOthersRun();
  in.Close();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);

  Channel<int> out(1);
  ASSERT_TRUE(out.Send(1));
  bool sent = true;
  std::thread sender([&] { sent = out.Send(2); });  // blocks: full
  LetOthersRun();
  out.Close();
  sender.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(out.Receive(), 1);  // what was buffered before the close stays
  EXPECT_EQ(out.Receive(), std::nullopt);
}

TEST(Channel, RendezvousSenderWaitsForReceiver) {
  Channel<int> ch;  // capacity 0
  std::atomic<bool> returned = false;
  bool ok = false;
  std::thread sender([&] {
    ok = ch.Send(42);
    returned = true;
  });
  LetOthersRun();
  EXPECT_FALSE(returned.load());  // nobody took the value yet
  EXPECT_EQ(ch.Receive(), 42);
  sender.join();
  EXPECT_TRUE(ok);
}

TEST(Channel, RendezvousTrySendNeedsWaitingReceiver) {
  Channel<int> ch;
  EXPECT_FALSE(ch.TrySend(1));  // nobody waits
  std::optional<int> got;
  std::thread receiver([&] { got = ch.Receive(); });
  while (!ch.TrySend(7)) std::this_thread::yield();
  receiver.join();
  EXPECT_EQ(got, 7);
}

TEST(Channel, RendezvousCloseWithdrawsWaitingValue) {
  Channel<int> ch;
  bool sent = true;
  std::thread sender([&] { sent = ch.Send(9); });
  LetOthersRun();
  ch.Close();
  sender.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(Channel, RendezvousTrySendSurvivesClose) {
  // TrySend handed the value to a waiting receiver and said so: a Close right after it must not take
  // the value back from that receiver. Several rounds, as the receiver may wake before the Close.
  for (int round = 1; round <= 50; ++round) {
    Channel<int> ch;
    std::optional<int> got;
    std::thread receiver([&] { got = ch.Receive(); });
    while (!ch.TrySend(round)) std::this_thread::yield();
    ch.Close();
    receiver.join();
    ASSERT_EQ(got, round) << "round " << round;
  }
}

TEST(Channel, DeadlinesTimeOut) {
  Channel<int> ch(1);
  Received<int> r = ch.ReceiveFor(10ms);
  EXPECT_TRUE(r.TimedOut());
  EXPECT_FALSE(r);
  ch.Send(1);
  EXPECT_EQ(ch.SendFor(2, 10ms), ChannelStatus::kTimeout);  // full
  // A value already there is taken even with a deadline in the past.
  Received<int> now = ch.ReceiveUntil(std::chrono::steady_clock::now() - 1s);
  ASSERT_TRUE(now);
  EXPECT_EQ(*now.value, 1);

  Channel<int> rendezvous;
  EXPECT_EQ(rendezvous.SendFor(3, 10ms), ChannelStatus::kTimeout);
  EXPECT_EQ(rendezvous.Size(), 0u);  // the value was withdrawn
}

TEST(Channel, ContextCancelWakesWaiters) {
  Channel<int> ch(1);
  Context ctx;
  Received<int> r;
  std::thread receiver([&] { r = ch.Receive(ctx); });
  LetOthersRun();
  ctx.Cancel();
  receiver.join();
  EXPECT_TRUE(r.Cancelled());

  // Already cancelled: a full channel does not block the sender.
  ch.Send(1);
  EXPECT_EQ(ch.Send(2, ctx), ChannelStatus::kCancelled);
  // A value that is there is still delivered.
  EXPECT_EQ(ch.Receive(ctx).value, 1);
}

TEST(Channel, ManyProducersAndConsumersLoseNothing) {
  for (std::size_t capacity : {0u, 1u, 16u}) {
    Channel<int> ch(capacity);
    constexpr int kPerProducer = 2000;
    std::atomic<long> sum = 0;
    std::atomic<int> count = 0;
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c) {
      consumers.emplace_back([&] {
        while (auto v = ch.Receive()) {
          sum += *v;
          ++count;
        }
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
      producers.emplace_back([&] {
        for (int i = 1; i <= kPerProducer; ++i) ASSERT_TRUE(ch.Send(i));
      });
    }
    for (auto& t : producers) t.join();
    ch.Close();
    for (auto& t : consumers) t.join();
    EXPECT_EQ(count.load(), 3 * kPerProducer) << "capacity " << capacity;
    EXPECT_EQ(sum.load(), 3L * kPerProducer * (kPerProducer + 1) / 2) << "capacity " << capacity;
  }
}

}  // namespace
}  // namespace vorn::base
