/*
 * Checks the counter behind the system bytes of messages, first as a separate generator with a
 * known start and then as the one instance shared by the process. Its values go up by one, wrap at
 * 32 bits and come out as 4 big-endian bytes, also when several threads draw at once.
 */
#include "helper/hsms/message/id/system_bytes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "../../big_endian.hpp"

namespace vorn::id {
namespace {

using testing::BigEndian32;

TEST(SystemBytes, GeneratorAddsOneAndWraps) {
  // The start value counts as already used, so the first draw is one higher, and the next wraps to
  // zero without an error.
  msgIDGenerator g(0xFFFFFFFE);
  EXPECT_EQ(g.Next(), (SystemBytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(g.Next(), (SystemBytes{0, 0, 0, 0}));
  EXPECT_EQ(g.Next(), (SystemBytes{0, 0, 0, 1}));
  msgIDGenerator h(0x00000106);
  EXPECT_EQ(h.Next(), (SystemBytes{0, 0, 1, 7}));
}

TEST(SystemBytes, ProcessCounterIsSharedAndConsecutive) {
  std::uint32_t a = BigEndian32(GenerateMsgSystemBytes());
  std::uint32_t b = BigEndian32(GenerateMsgSystemBytes());
  // Holds as long as no other thread draws between the two calls.
  EXPECT_EQ(b, a + 1);
}

TEST(SystemBytes, ConcurrentDrawsAreDistinct) {
  constexpr int kThreads = 4, kDraws = 1000;
  std::vector<std::vector<std::uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread fills a vector of its own, so the counter is the only thing they share.
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(BigEndian32(GenerateMsgSystemBytes()));
    });
  }
  // All threads must have ended before their vectors are read.
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> all;
  for (auto& d : drawn) all.insert(d.begin(), d.end());
  // A value drawn twice would collapse in the set and leave fewer than 4 * 1000 = 4000.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kDraws));
}

TEST(SystemBytes, RandomStartsDiffer) {
  // Two reads of the random source agreeing on all 32 bits is a failure of the source.
  EXPECT_NE(RandomStart(), RandomStart());
}

}  // namespace
}  // namespace vorn::id
